/*
 * Takes one message through three stages: cut at ';' into units, each unit's header looked up in a
 * table of commands, and the row's handler called with its parameters already read. Answers
 * collect until the last unit is done, then leave as one line. A measuring query stops that loop
 * by leaving a wait behind; resume() turns the wait into an answer once newer readings are there
 * and carries on with the next unit. Failures go to the error queue and the units after them still
 * run. The queue, the event status and the selected channel outlive a message; run() starts the
 * rest afresh, so a waiting message has to be resumed before the next one is run.
 */
#include "appa/scpi.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace appa::scpi {
namespace {

// ---- Errors ---------------------------------------------------------------------------------------

struct ErrorName {
    int code;
    std::string_view text;
};

// The texts the error queue gives out. A code pushed without a row here would read as "Command
// error", so a new code needs its row.
constexpr ErrorName error_names[] = {
    {-100, "Command error"},           {-101, "Invalid character"},     {-102, "Syntax error"},
    {-104, "Data type error"},         {-108, "Parameter not allowed"}, {-109, "Missing parameter"},
    {-113, "Undefined header"},        {-221, "Settings conflict"},     {-222, "Data out of range"},
    {-224, "Illegal parameter value"}, {-350, "Queue overflow"},        {-363, "Input buffer overrun"},
};

std::string_view error_text(int code) {
    for (const ErrorName& name : error_names) {
        if (name.code == code) {
            return name.text;
        }
    }
    return "Command error";
}

// The event status register's bit for an error's class: command, execution, device or query error.
unsigned event_bit(int code) {
    // -113 gives 32, -221 gives 16, and -350 and -363 give 8. The last return takes a code outside
    // these three ranges.
    if (code <= -100 && code > -200) {
        return 1u << 5;
    }
    if (code <= -200 && code > -300) {
        return 1u << 4;
    }
    if (code <= -300 && code > -400) {
        return 1u << 3;
    }
    return 1u << 2;
}

// Set by *OPC in the event status. It can be set at once, and *OPC? can answer 1 and *WAI do
// nothing, because units run strictly in order: a query that waits holds back the units after it.
constexpr unsigned operation_complete = 1u << 0;
// Status byte bits.
constexpr unsigned error_available = 1u << 2;
// Set when at least one channel of the snapshot, selected or not, shows something other than a
// live value.
constexpr unsigned questionable_summary = 1u << 3;
constexpr unsigned event_summary = 1u << 5;
constexpr unsigned request_service = 1u << 6;

// What a client wrote, fit to go back inside an error's quotes: printable ASCII without quotes, short.
std::string shown(std::string_view text) {
    // Longer text is cut to 60 bytes and gets "...", so at most 63 characters come back. A double
    // quote turns into a single one, which leaves quoted() nothing to double, and a byte outside
    // printable ASCII turns into '?', which keeps the answer on one line.
    constexpr std::size_t longest = 60;
    std::string out;
    for (char c : text.substr(0, longest)) {
        out += c == '"' ? '\'' : (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text.size() > longest ? out + "..." : out;
}

// A string response: in double quotes, each one inside doubled.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

// ASCII only and independent of the locale; other bytes pass unchanged.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// A CR is not a space here: one left inside a message counts as an invalid character in a header.
bool is_space(char c) {
    return c == ' ' || c == '\t';
}
bool is_printable(char c) {
    return c >= 0x20 && c < 0x7F;
}

// `item` after a separator, unless it is the first.
void append_item(std::string& text, char separator, std::string_view item) {
    // An empty `text` is what marks the first item, so an empty item at the front would get no
    // separator after it. Quoted strings and numbers are not empty, which keeps the lists in step
    // with their channels.
    if (!text.empty()) {
        text += separator;
    }
    text += item;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Splits at `separator` where it stands outside quotes and parentheses; false when a quote or a
// parenthesis is left open.
bool split_outside(std::string_view text, char separator, std::vector<std::string_view>& parts) {
    // Between quotes, parentheses and separators are plain text: INST "A;B";*OPC? splits into two
    // parts, not three. A doubled quote inside a string closes it and opens it again, which leaves
    // the result right.
    char quote = 0;
    int depth = 0;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // A ')' too many takes the depth below zero, which stops the splitting and makes the
            // result false, as an open '(' does.
            --depth;
        } else if (c == separator && depth == 0) {
            parts.push_back(text.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    // The rest is a part even when it is empty, so the caller gets at least one part and has to
    // deal with empty ones.
    parts.push_back(text.substr(begin));
    return quote == 0 && depth == 0;
}

// ---- Headers --------------------------------------------------------------------------------------

struct Keyword {
    // The two spellings a client may use: VOLTage gives VOLT and VOLTAGE, and nothing between them
    // matches.
    std::string short_form; // capitals
    std::string long_form;  // capitals
    bool optional = false;
};

// A table header taken apart for matching. `command` points into the static table, so it stays
// valid as long as the program runs.
struct Pattern {
    bool common = false;
    bool query = false;
    std::vector<Keyword> keywords;
    const Command* command = nullptr;
};

// Takes a header apart from the left. "MEASure[:SCALar]:VOLTage[:DC]?" becomes a query of four
// keywords: MEAS, SCAL (optional), VOLT and DC (optional).
Pattern pattern_of(const Command& command) {
    Pattern pattern;
    pattern.command = &command;
    std::string_view text = command.header;
    if (text.back() == '?') {
        pattern.query = true;
        text.remove_suffix(1);
    }
    if (text.front() == '*') {
        pattern.common = true;
        text.remove_prefix(1);
    }
    while (!text.empty()) {
        Keyword keyword;
        // The bracket comes before the colon, as in "[:DC]", so it is taken off first.
        if (text.front() == '[') {
            keyword.optional = true;
            text.remove_prefix(1);
        }
        if (text.front() == ':') {
            text.remove_prefix(1);
        }
        std::size_t end = 0;
        // The loop around this moves on by letters, digits, ':' and brackets alone, so a table
        // header may hold nothing else between its '*' and its '?'.
        while (end < text.size() && (is_letter(text[end]) || is_digit(text[end]))) {
            const char c = text[end++];
            keyword.long_form += upper(c);
            // Capitals and digits belong to both forms, small letters to the long form alone.
            if (!(c >= 'a' && c <= 'z')) {
                keyword.short_form += c;
            }
        }
        text.remove_prefix(end);
        // One keyword a bracket: the ']' has to follow the keyword directly, as it is removed
        // without a look.
        if (keyword.optional) {
            text.remove_prefix(1); // ']'
        }
        pattern.keywords.push_back(std::move(keyword));
    }
    return pattern;
}

// Built from the table at the first lookup and kept, in the table's order.
const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> all = [] {
        std::vector<Pattern> made;
        for (const Command& command : commands()) {
            made.push_back(pattern_of(command));
        }
        return made;
    }();
    return all;
}

// Whether the keywords from `k` on fit the pattern from `p` on. An optional keyword is first tried
// as written, then as left out. MEAS:VOLT against MEASure[:SCALar]:VOLTage[:DC]: VOLT is not SCAL,
// so SCAL is skipped, VOLT fits, and DC is skipped at the end. Both sides have to be used up.
bool matches(const std::vector<Keyword>& pattern, std::size_t p, const std::vector<std::string>& keywords,
             std::size_t k) {
    if (p == pattern.size()) {
        return k == keywords.size();
    }
    const Keyword& keyword = pattern[p];
    if (k < keywords.size() &&
        (same_text(keywords[k], keyword.short_form) || same_text(keywords[k], keyword.long_form)) &&
        matches(pattern, p + 1, keywords, k + 1)) {
        return true;
    }
    return keyword.optional && matches(pattern, p + 1, keywords, k);
}

// The first row that fits wins. The '*' and the '?' are part of the match, so INST and INST? find
// different rows.
const Pattern* find_pattern(bool common, bool query, const std::vector<std::string>& keywords) {
    for (const Pattern& pattern : patterns()) {
        if (pattern.common == common && pattern.query == query && matches(pattern.keywords, 0, keywords, 0)) {
            return &pattern;
        }
    }
    return nullptr;
}

// Digits and nothing else: a sign, a blank, "1.5", an empty text or a number too large for
// unsigned gives nothing. A caller can therefore tell a number from a name by it.
std::optional<unsigned> whole_number(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string range_text(double range) {
    // Twelve significant digits take at most 19 characters with sign, point and exponent, so the
    // buffer is large enough for a double. fits() leaves room for the digits rounded off here.
    char text[32];
    // Whole numbers up to a GOhm as they are ("RES 20000000"), small ones with an exponent ("CAP 4E-09").
    const char* end = std::to_chars(text, text + sizeof text, range, std::chars_format::general, 12).ptr;
    std::string written(static_cast<const char*>(text), end);
    for (char& c : written) {
        c = upper(c);
    }
    return written;
}

// An overload of -1 gives -9.9E+37 in NR3. A held value answers like a missing one, so that a
// script does not take it for a measurement made now; the condition bits tell the two apart.
std::string value_text(const Value& value) {
    switch (value.state) {
    case Value::State::live:
        return nr3(value.number);
    case Value::State::overload:
        return nr3(std::copysign(overload_value, value.number));
    case Value::State::held:
    case Value::State::none:
        break;
    }
    return nr3(no_reading_value);
}

// One bit for a channel, from its main display; the sub display does not count.
unsigned questionable(const Channel& channel) {
    switch (channel.main.state) {
    case Value::State::live:
        return 0;
    case Value::State::overload:
        return questionable_overload;
    case Value::State::held:
        return questionable_held;
    case Value::State::none:
        break;
    }
    return questionable_no_reading;
}

} // namespace

// These are the short forms that the MEASure rows accept after MEAS:, so a script can build its
// query from what CONFigure? tells. The calculated function has a word but no such row.
std::string_view function_word(Function function) {
    switch (function) {
    case Function::none:
        return "";
    case Function::volt_dc:
        return "VOLT:DC";
    case Function::volt_ac:
        return "VOLT:AC";
    case Function::volt_acdc:
        return "VOLT:ACDC";
    case Function::curr_dc:
        return "CURR:DC";
    case Function::curr_ac:
        return "CURR:AC";
    case Function::curr_acdc:
        return "CURR:ACDC";
    case Function::resistance:
        return "RES";
    case Function::continuity:
        return "CONT";
    case Function::diode:
        return "DIOD";
    case Function::capacitance:
        return "CAP";
    case Function::frequency:
        return "FREQ";
    case Function::duty_cycle:
        return "DCYC";
    case Function::temperature:
        return "TEMP";
    case Function::calculated:
        return "CALC";
    }
    return "";
}

// ---- Messages into units --------------------------------------------------------------------------

std::vector<Interpreter::Unit> Interpreter::split(std::string_view message) {
    std::vector<Unit> units;
    std::vector<std::string_view> texts;
    // When this is false the open quote or parenthesis is in the last text, since no split happens
    // after it. The texts before it are whole and still run.
    const bool closed = split_outside(message, ';', texts);
    for (std::size_t t = 0; t < texts.size(); ++t) {
        std::string_view text = trimmed(texts[t]);
        // A ';' at the end, or two in a row, is no error.
        if (text.empty()) {
            continue;
        }
        Unit unit;
        // Moves the unit into the list, so the loop has to go on to the next text right after a
        // call.
        const auto fail = [&](int code, std::string detail) {
            unit.error = code;
            unit.detail = std::move(detail);
            units.push_back(std::move(unit));
        };
        if (!closed && t + 1 == texts.size()) {
            fail(-102, "a quote or a parenthesis is not closed: " + shown(text));
            continue;
        }
        std::size_t at = 0;
        if (text[at] == '*') {
            unit.common = true;
            ++at;
        } else if (text[at] == ':') {
            unit.rooted = true;
            ++at;
        }
        // Takes keywords up to the first character that cannot belong to one. A '*' header has a
        // single keyword. A ':' at the very end is left standing, and the check below finds it:
        // "VOLT:" is -102.
        for (bool more = true; more;) {
            const std::size_t begin = at;
            while (at < text.size() && (is_letter(text[at]) || is_digit(text[at]) || text[at] == '_')) {
                ++at;
            }
            // A keyword starts with a letter; digits and '_' may follow.
            if (at == begin || !is_letter(text[begin])) {
                break;
            }
            unit.keywords.emplace_back(text.substr(begin, at - begin));
            more = !unit.common && at + 1 < text.size() && text[at] == ':';
            at += more ? 1 : 0;
        }
        if (at < text.size() && text[at] == '?') {
            unit.query = true;
            ++at;
        }
        // A blank or the end has to follow the header, so "*IDN?x" is refused.
        if (unit.keywords.empty() || (at < text.size() && !is_space(text[at]))) {
            // Where the header went wrong, to choose the code: without a keyword it is the
            // character after '*' or ':' or else the first one, otherwise the one the header
            // stopped at. An unprintable byte there gives -101, anything else -102.
            const std::size_t bad = unit.keywords.empty() ? (unit.common || unit.rooted ? 1 : 0) : at;
            const bool invalid = bad < text.size() && !is_printable(text[bad]);
            fail(invalid ? -101 : -102, "in the header " + shown(text));
            continue;
        }
        const std::string_view rest = trimmed(text.substr(at));
        if (rest.empty()) {
            units.push_back(std::move(unit));
            continue;
        }
        std::vector<std::string_view> parameters;
        // The result needs no look: a quote or a parenthesis left open can only be in the last
        // text, and that was refused above.
        split_outside(rest, ',', parameters);
        for (std::string_view parameter : parameters) {
            parameter = trimmed(parameter);
            // "1,,2" makes the whole unit an error. Parameters that get through hold at least one
            // character, which the readers of parameters rely on when they look at front().
            if (parameter.empty()) {
                unit.error = -102;
                unit.detail = "an empty parameter: " + shown(text);
                break;
            }
            unit.parameters.emplace_back(parameter);
        }
        units.push_back(std::move(unit));
    }
    return units;
}

// ---- Running them ---------------------------------------------------------------------------------

Interpreter::Reply Interpreter::run(std::string_view message, const Snapshot& now) {
    // A message still waiting is dropped here without an answer. Clearing the path makes the first
    // header start from the root again.
    units_ = split(message);
    next_ = 0;
    path_.clear();
    answers_.clear();
    wait_.reset();
    return proceed(now);
}

Interpreter::Reply Interpreter::resume(const Snapshot& now, bool gave_up) {
    // Without a wait there is nothing to resume, and the reply is empty.
    if (!wait_) {
        return {};
    }
    bool ready = true;
    if (!gave_up) {
        for (std::size_t i = 0; i < wait_->channels.size(); ++i) {
            const std::size_t channel = wait_->channels[i];
            // A channel holds the answer back while it is there, fits what was asked and has no
            // newer reading. One that disappears, or is turned to another function during the
            // wait, no longer does.
            if (channel < now.channels.size() && now.channels[channel].readings <= wait_->readings[i] &&
                fits(wait_->settings, now.channels[channel])) {
                ready = false;
            }
        }
    }
    if (!ready) {
        return {true, {}};
    }
    // The answer has to be in place before the next units run, to keep the order. One of them may
    // wait in its turn, even after gave_up: READ?;READ? begins two waits, the second from the
    // readings of this snapshot.
    finish_wait(now, gave_up);
    return proceed(now);
}

void Interpreter::overrun() {
    push_error(-363, "a message over " + std::to_string(max_message) + " bytes was dropped");
}

Interpreter::Reply Interpreter::proceed(const Snapshot& now) {
    // The index moves on before the unit's result is known, so that resume() continues after the
    // unit that waited. The answers so far stay in answers_ meanwhile.
    while (next_ < units_.size()) {
        if (!execute(units_[next_++], now)) {
            return {true, {}};
        }
    }
    units_.clear();
    if (answers_.empty()) {
        return {};
    }
    std::string line;
    // *OPC?;*TST? gives "1;0" and the LF.
    for (const std::string& answer : answers_) {
        append_item(line, ';', answer);
    }
    answers_.clear();
    return {false, line + "\n"};
}

void Interpreter::push_error(int code, std::string detail) {
    // The status bit is set whether or not the queue has room, so an error that finds no place
    // still shows in *ESR?.
    event_status_ |= event_bit(code);
    std::string text(error_text(code));
    // The detail follows the text after a ';', as in "Undefined header;FOO?".
    if (!detail.empty()) {
        text += ";" + detail;
    }
    if (errors_.size() < max_errors) {
        errors_.push_back({code, std::move(text)});
    } else {
        // The twentieth error gives way to -350 and the 19 oldest stay. Further errors change
        // nothing more in the queue until one is read.
        errors_.back() = {-350, std::string(error_text(-350))};
        event_status_ |= event_bit(-350);
    }
}

void Interpreter::answer(std::string text) {
    answers_.push_back(std::move(text));
}

std::optional<std::vector<std::size_t>> Interpreter::channels(const std::vector<std::string>& parameters,
                                                              const Snapshot& now) {
    // A channel list is known by its '('. Parameters are not empty here, as split() refuses those.
    const bool listed = parameters.size() == 1 && parameters.front().front() == '(';
    if (!parameters.empty() && !listed) {
        push_error(-108, shown(parameters.size() > 1 ? parameters[1] : parameters.front()));
        return std::nullopt;
    }
    if (!listed) {
        // The selection was made against an earlier snapshot; if there are fewer channels now, the
        // last one stands in. An empty snapshot would make the subtraction wrap.
        return std::vector<std::size_t>{std::min(selected_, now.channels.size() - 1)};
    }
    const std::string& list = parameters.back();
    if (list.size() < 3 || list[1] != '@' || list.back() != ')') {
        push_error(-102, "a channel list is written (@1), (@1,3) or (@1:2): " + shown(list));
        return std::nullopt;
    }
    std::vector<std::string_view> entries;
    // What stands between "(@" and ")": of the 6 characters of (@1,3) it is the 3 from position 2,
    // "1,3". From (@) comes one empty entry, refused below as no number.
    split_outside(std::string_view(list).substr(2, list.size() - 3), ',', entries);
    std::vector<std::size_t> found;
    for (std::string_view entry : entries) {
        entry = trimmed(entry);
        // Without a colon the whole entry is the first number, and the last is the same.
        const std::size_t colon = entry.find(':');
        const std::optional<unsigned> first = whole_number(trimmed(entry.substr(0, colon)));
        const std::optional<unsigned> last =
            colon == std::string_view::npos ? first : whole_number(trimmed(entry.substr(colon + 1)));
        if (!first || !last) {
            push_error(-102, "a channel list is written (@1), (@1,3) or (@1:2): " + shown(list));
            return std::nullopt;
        }
        // With both ends between 1 and the count, the numbers between them are too, so the indexes
        // found can be used on this snapshot without another check.
        for (const unsigned number : {*first, *last}) {
            if (number < 1 || number > now.channels.size()) {
                push_error(-222, "no channel " + std::to_string(number) + ": there are " +
                                     std::to_string(now.channels.size()));
                return std::nullopt;
            }
        }
        // Runs either way: (@3:1) gives 3, 2, 1. The end is tested before the step, so a single
        // number is taken once. Adding -1 to an unsigned wraps to one less. A channel named twice
        // is answered twice.
        for (unsigned n = *first;; n += *first <= *last ? 1 : -1) {
            found.push_back(n - 1);
            if (n == *last) {
                break;
            }
        }
    }
    return found;
}

// Whether a channel is on what was asked. The settings of a plain READ? or MEASure? are empty, and
// any channel fits them.
bool Interpreter::fits(const Settings& settings, const Channel& channel) {
    if (settings.unmet || (settings.function && channel.function != *settings.function)) {
        return false;
    }
    // Past this point a range was asked: a channel without one does not fit, and another has to
    // agree within a billionth of its own, so 2 and 2.0 meet but 2 and 20 do not. NAN, which
    // from_chars reads as a number, compares false and fits nothing.
    if (!settings.range) {
        return true;
    }
    // The range as CONFigure? tells it, read back from the client's digits.
    return channel.range && std::abs(*channel.range - *settings.range) <= 1e-9 * std::abs(*channel.range);
}

// Ends the wait with one value a channel, in the order asked. A conflict still gets an answer,
// with a single -221 however many channels are in conflict.
void Interpreter::finish_wait(const Snapshot& now, bool gave_up) {
    std::string text;
    bool conflict = false;
    bool other_function = false;
    for (std::size_t i = 0; i < wait_->channels.size(); ++i) {
        const std::size_t number = wait_->channels[i];
        // A channel gone from the snapshot answers no valid reading, without a conflict.
        const Channel* channel = number < now.channels.size() ? &now.channels[number] : nullptr;
        Value value;
        if (channel != nullptr && !fits(wait_->settings, *channel)) {
            conflict = true;
            other_function = other_function ||
                             (wait_->settings.function && channel->function != *wait_->settings.function);
        } else if (channel != nullptr && (channel->readings > wait_->readings[i] || !gave_up)) {
            // After a wait given up, a value counts only if it is newer than the question.
            // Otherwise resume() has already seen a new reading on each channel that fits.
            value = channel->main;
        }
        append_item(text, ',', value_text(value));
    }
    // A wrong function is told before a wrong range. The text needs the wait's settings, so the
    // wait is cleared after it.
    if (conflict) {
        push_error(-221, other_function ? "a channel is on another function; the function is set on the meter"
                                        : "the range is set on the meter: " + shown(wait_->settings.asked));
    }
    wait_.reset();
    answer(text);
}

// ---- The commands ---------------------------------------------------------------------------------

struct Interpreter::Call {
    // Lives for one unit; its handler reaches the client's state through it.
    Interpreter& client;
    const Snapshot& now;
    const Command& command;
    // Indexes from 0, already checked against `now`, so handlers use them directly.
    std::vector<std::size_t> channels; // Takes::channels and Takes::settings_channels
    Settings settings;                 // Takes::settings_channels
    // A view into the unit's parameters, valid while that unit runs.
    std::string_view name;             // Takes::channel and Takes::number, without its quotes
    // Set by measure(); execute() hands it on, and proceed() then stops.
    bool waits = false;                // for a later snapshot

    void answer(std::string text) { client.answer(std::move(text)); }
    void error(int code, std::string detail = {}) { client.push_error(code, std::move(detail)); }
    // One text each channel asked, joined by ','.
    template <class TextOf> void answer_each(TextOf text_of) {
        std::string text;
        for (const std::size_t channel : channels) {
            append_item(text, ',', text_of(now.channels[channel]));
        }
        answer(text);
    }
    std::size_t selected() const { return std::min(client.selected_, now.channels.size() - 1); }

    // The parameters as the command takes them; false, with the error queued, when they are not so.
    bool take(const std::vector<std::string>& parameters);
    bool take_channels(const std::vector<std::string>& parameters);

    static std::span<const Command> table();
    static void measure(Call& call);
    static bool select_by_number(Call& call);
    static void select(Call& call);
    static unsigned status_byte(const Call& call);
};

// On false, channels() has queued the error already.
bool Interpreter::Call::take_channels(const std::vector<std::string>& parameters) {
    std::optional<std::vector<std::size_t>> list = client.channels(parameters, now);
    if (list) {
        channels = std::move(*list);
    }
    return list.has_value();
}

bool Interpreter::Call::take(const std::vector<std::string>& parameters) {
    switch (command.takes) {
    case Takes::nothing:
        if (!parameters.empty()) {
            error(-108, shown(parameters.front()));
            return false;
        }
        return true;
    case Takes::channels:
        return take_channels(parameters);
    case Takes::settings_channels: {
        // Range and resolution, as SCPI places them before the channel list. Both are set on the meter:
        // a channel on another answers no valid reading.
        const bool listed = !parameters.empty() && parameters.back().front() == '(';
        // The parameters before the list. MEAS:VOLT:DC? 2,DEF,(@1) has two of them: a range of 2
        // and a resolution left to the meter.
        const std::size_t count = parameters.size() - (listed ? 1 : 0);
        if (count > 2) {
            error(-108, shown(parameters[2]));
            return false;
        }
        if (command.function != Function::none) {
            settings.function = command.function;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& text = parameters[i];
            // A default asks for nothing, so the channel may be on any range.
            if (same_text(text, "DEF") || same_text(text, "DEFault") || same_text(text, "AUTO")) {
                continue;
            }
            double range = 0;
            const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), range);
            // Only the first parameter can be a range, and it has to be a number to its last
            // character. A word such as MAX, or any resolution that is no default, makes the
            // settings unmet. That does not refuse the query: its channels answer no valid
            // reading, with -221.
            if (i == 0 && failed == std::errc() && end == text.data() + text.size()) {
                settings.range = range;
            } else {
                settings.unmet = true;
            }
            if (settings.asked.empty()) {
                settings.asked = text;
            }
        }
        // What is left is the list or nothing, and nothing means the selected channel.
        return take_channels({parameters.begin() + static_cast<std::ptrdiff_t>(count), parameters.end()});
    }
    case Takes::channel:
    case Takes::number:
        if (parameters.empty()) {
            error(-109, "a channel's name or number");
            return false;
        }
        if (parameters.size() > 1) {
            error(-108, shown(parameters[1]));
            return false;
        }
        name = parameters.front();
        // One pair of like quotes comes off; a single quote character alone stays as it is.
        if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') &&
            name.back() == name.front()) {
            name = name.substr(1, name.size() - 2);
        }
        return true;
    }
    return false;
}

// Begins a wait for a reading newer than the ones in this snapshot: each channel's count is noted
// now and compared in resume().
void Interpreter::Call::measure(Call& call) {
    Interpreter& client = call.client;
    Wait wait{call.channels, {}, call.settings};
    bool any = false;
    for (const std::size_t channel : call.channels) {
        wait.readings.push_back(call.now.channels[channel].readings);
        any = any || fits(call.settings, call.now.channels[channel]);
    }
    // Has to be in place before finish_wait(), which reads it.
    client.wait_ = std::move(wait);
    // With no channel on what was asked, no later reading could help, so the answer comes at once
    // and no wait is counted. One channel that fits is enough to wait for.
    if (!any) {
        client.finish_wait(call.now, true);
        return;
    }
    ++client.waits_begun_;
    call.waits = true;
}

// True when the text was a number, even one out of range, whose error is then queued here. The
// callers use false to try a name or to report the wrong type. A failed choice leaves the
// selection as it was.
bool Interpreter::Call::select_by_number(Call& call) {
    const std::optional<unsigned> number = whole_number(call.name);
    if (!number) {
        return false;
    }
    if (*number < 1 || *number > call.now.channels.size()) {
        call.error(-222, "no channel " + shown(call.name) + ": there are " +
                             std::to_string(call.now.channels.size()));
    } else {
        call.client.selected_ = *number - 1;
    }
    return true;
}

void Interpreter::Call::select(Call& call) {
    // A number goes before a name, quoted or not: INST "2" is the second channel.
    if (select_by_number(call)) {
        return;
    }
    // Its own spelling first; then regardless of case, as SCPI's own words are, if that is one.
    std::optional<std::size_t> found;
    std::size_t alike = 0;
    for (std::size_t i = 0; i < call.now.channels.size(); ++i) {
        // An exact match ends the search and cancels what was counted before it, so with channels
        // v and V each can be selected by its own spelling.
        if (call.now.channels[i].name == call.name) {
            found = i;
            alike = 1;
            break;
        }
        if (same_text(call.now.channels[i].name, call.name)) {
            found = i;
            ++alike;
        }
    }
    // Two names that differ from the text in case alone leave no single choice: VX with channels
    // Vx and vX is -224.
    if (!found || alike != 1) {
        call.error(-224, "no channel is named " + shown(call.name));
    } else {
        call.client.selected_ = *found;
    }
}

// Puts together the byte for *STB? and clears nothing. After one undefined header, with live
// channels, it is 4 for the queue, 32 for the event status and 64 for service: 100.
unsigned Interpreter::Call::status_byte(const Call& call) {
    unsigned status = call.client.errors_.empty() ? 0 : error_available;
    for (const Channel& channel : call.now.channels) {
        status |= questionable(channel) != 0 ? questionable_summary : 0;
    }
    status |= call.client.event_status_ != 0 ? event_summary : 0;
    return status | (status != 0 ? request_service : 0);
}

std::span<const Command> Interpreter::Call::table() {
    using T = Takes;
    using F = Function;
    // Static, because the patterns and the returned span point into it. A new command needs a row
    // here and nothing else, but its place counts where two headers could fit the same keywords.
    static constexpr Command rows[] = {
        {"*IDN?", T::nothing,
         [](Call& c) {
             const Identity& i = c.client.identity_;
             c.answer(i.maker + "," + i.model + "," + i.serial + "," + i.version);
         }},
        {"*RST", T::nothing, [](Call& c) { c.client.selected_ = 0; }},
        {"*CLS", T::nothing,
         [](Call& c) {
             // The selected channel stays, unlike with *RST.
             c.client.errors_.clear();
             c.client.event_status_ = 0;
         }},
        {"*OPC", T::nothing, [](Call& c) { c.client.event_status_ |= operation_complete; }},
        {"*OPC?", T::nothing, [](Call& c) { c.answer("1"); }},
        {"*ESR?", T::nothing,
         [](Call& c) {
             // Reading clears the register, so the value goes into the answer first.
             c.answer(std::to_string(c.client.event_status_));
             c.client.event_status_ = 0;
         }},
        {"*STB?", T::nothing, [](Call& c) { c.answer(std::to_string(status_byte(c))); }},
        {"*TST?", T::nothing, [](Call& c) { c.answer("0"); }},
        {"*WAI", T::nothing, [](Call&) {}},
        {"READ?", T::channels, measure},
        {"FETCh?", T::channels,
         [](Call& c) { c.answer_each([](const Channel& ch) { return value_text(ch.main); }); }},
        {"FETCh:SUB?", T::channels,
         [](Call& c) { c.answer_each([](const Channel& ch) { return value_text(ch.sub); }); }},
        {"MEASure?", T::channels, measure},
        {"MEASure[:SCALar]:VOLTage[:DC]?", T::settings_channels, measure, F::volt_dc},
        {"MEASure[:SCALar]:VOLTage:AC?", T::settings_channels, measure, F::volt_ac},
        {"MEASure[:SCALar]:VOLTage:ACDC?", T::settings_channels, measure, F::volt_acdc},
        {"MEASure[:SCALar]:CURRent[:DC]?", T::settings_channels, measure, F::curr_dc},
        {"MEASure[:SCALar]:CURRent:AC?", T::settings_channels, measure, F::curr_ac},
        {"MEASure[:SCALar]:CURRent:ACDC?", T::settings_channels, measure, F::curr_acdc},
        {"MEASure[:SCALar]:RESistance?", T::settings_channels, measure, F::resistance},
        {"MEASure[:SCALar]:CONTinuity?", T::settings_channels, measure, F::continuity},
        {"MEASure[:SCALar]:DIODe?", T::settings_channels, measure, F::diode},
        {"MEASure[:SCALar]:CAPacitance?", T::settings_channels, measure, F::capacitance},
        {"MEASure[:SCALar]:FREQuency?", T::settings_channels, measure, F::frequency},
        {"MEASure[:SCALar]:DCYCle?", T::settings_channels, measure, F::duty_cycle},
        {"MEASure[:SCALar]:TEMPerature?", T::settings_channels, measure, F::temperature},
        {"UNIT?", T::channels,
         [](Call& c) { c.answer_each([](const Channel& ch) { return quoted(ch.unit); }); }},
        {"CONFigure?", T::channels,
         [](Call& c) {
             c.answer_each([](const Channel& ch) {
                 // "VOLT:DC 2" for a meter on a 2 V range, "CALC V * I" for a calculated value,
                 // and an empty string before the first reading, even if a range is known.
                 std::string text(function_word(ch.function));
                 if (ch.function == Function::calculated) {
                     append_item(text, ' ', ch.expression);
                 } else if (ch.range && ch.function != Function::none) {
                     append_item(text, ' ', range_text(*ch.range));
                 }
                 return quoted(text);
             });
         }},
        {"STATus:QUEStionable:CONDition?", T::channels,
         [](Call& c) { c.answer_each([](const Channel& ch) { return std::to_string(questionable(ch)); }); }},
        {"INSTrument[:SELect]", T::channel, select},
        {"INSTrument[:SELect]?", T::nothing,
         [](Call& c) { c.answer(quoted(c.now.channels[c.selected()].name)); }},
        {"INSTrument:NSELect", T::number,
         [](Call& c) {
             // False means no number at all, which is -104; a number out of range has queued its
             // -222 already.
             if (!select_by_number(c)) {
                 c.error(-104, "a channel's number: " + shown(c.name));
             }
         }},
        {"INSTrument:NSELect?", T::nothing, [](Call& c) { c.answer(std::to_string(c.selected() + 1)); }},
        {"INSTrument:CATalog?", T::nothing,
         [](Call& c) {
             std::string text;
             for (const Channel& channel : c.now.channels) {
                 append_item(text, ',', quoted(channel.name));
             }
             c.answer(text);
         }},
        {"INSTrument:CATalog:FULL?", T::nothing,
         [](Call& c) {
             std::string text;
             // Name and number in turn, counted from 1 as channel lists count: "V",1,"I",2.
             for (std::size_t i = 0; i < c.now.channels.size(); ++i) {
                 append_item(text, ',', quoted(c.now.channels[i].name));
                 append_item(text, ',', std::to_string(i + 1));
             }
             c.answer(text);
         }},
        {"ALARm?", T::nothing,
         [](Call& c) {
             std::string text;
             for (const std::string& alarm : c.now.alarms) {
                 append_item(text, ',', quoted(alarm));
             }
             // With no alarm raised the answer is one empty string, so the client still has a line
             // to read.
             c.answer(text.empty() ? quoted("") : text);
         },
         F::none, true},
        {"SYSTem:ERRor[:NEXT]?", T::nothing,
         [](Call& c) {
             std::deque<Error>& errors = c.client.errors_;
             if (errors.empty()) {
                 c.answer("0,\"No error\"");
                 return;
             }
             // The oldest error goes first, and is removed once its text is in the answer.
             c.answer(std::to_string(errors.front().code) + "," + quoted(errors.front().text));
             errors.pop_front();
         }},
        {"SYSTem:ERRor:COUNt?", T::nothing,
         [](Call& c) { c.answer(std::to_string(c.client.errors_.size())); }},
        {"SYSTem:VERSion?", T::nothing, [](Call& c) { c.answer("1999.0"); }},
    };
    return rows;
}

std::span<const Command> commands() {
    return Interpreter::Call::table();
}

bool Interpreter::execute(const Unit& unit, const Snapshot& now) {
    // A syntax error is queued when its turn comes, not when the message is split, so errors stand
    // in the queue in the order of their units.
    if (unit.error != 0) {
        push_error(unit.error, unit.detail);
        return true;
    }
    const Pattern* pattern = nullptr;
    std::vector<std::string> keywords = unit.keywords;
    // A header after ';' first continues from the one before: in MEAS:VOLT:DC?;AC? the path is
    // MEAS, VOLT and the second unit runs as MEAS:VOLT:AC?. If that is no command it is tried from
    // the root, so MEAS:VOLT:DC?;READ? works as well.
    if (!unit.common && !unit.rooted && !path_.empty()) {
        std::vector<std::string> continued = path_;
        continued.insert(continued.end(), keywords.begin(), keywords.end());
        if ((pattern = find_pattern(false, unit.query, continued)) != nullptr) {
            // The full header replaces the written one, so that the next unit's path is built from
            // it.
            keywords = std::move(continued);
        }
    }
    if (pattern == nullptr) {
        pattern = find_pattern(unit.common, unit.query, keywords);
    }
    // Without alarms watched, ALARm? is refused like a header that does not exist.
    if (pattern == nullptr || (pattern->command->alarms_only && !now.watches_alarms)) {
        std::string header = unit.common ? "*" : unit.rooted ? ":" : "";
        for (const std::string& keyword : unit.keywords) {
            // Comparing addresses finds the first keyword even if a later one has the same text.
            // The header is told as the client wrote it, without the path.
            header += &keyword == &unit.keywords.front() ? "" : ":";
            header += keyword;
        }
        push_error(-113, shown(header + (unit.query ? "?" : "")));
        return true;
    }
    // A '*' command leaves the path alone, so MEAS:VOLT:DC?;*OPC?;AC? still continues. The path is
    // set even if the parameters are refused below. split() lets no unit without a keyword
    // through, so there is a last one to leave out.
    if (!unit.common) {
        path_.assign(keywords.begin(), keywords.end() - 1);
    }
    Call call{*this, now, *pattern->command, {}, {}, {}, false};
    // The handler runs only on parameters that were accepted; a refusal has queued its error, and
    // the unit counts as done.
    if (call.take(unit.parameters)) {
        pattern->command->run(call);
    }
    return !call.waits;
}

} // namespace appa::scpi
