/*
 * Reads calcs, alarms, conditions and durations from text by recursive descent, and writes
 * expressions, conditions and durations back as text. A Parser moves one place through the text:
 * expression calls term, term calls unary, and unary calls primary, which returns to expression
 * for parentheses and function arguments. A step that cannot go on throws Failure, and the parse
 * function that made the Parser turns it into an Error. Names tells which meters and calcs exist,
 * and its `made` how many of the calcs may already be used, so calcs are parsed in order.
 */
#include "appa/watch.h"

#include <algorithm>
#include <charconv>

namespace appa::watch {
namespace {

// A parse that cannot go on: caught where the parse began, never leaving this file.
struct Failure {
    std::size_t offset;
    std::string words;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// What one piece of a name is made of; a name joins pieces with '-'.
bool is_word_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    out += text;
    out += '\'';
    return out;
}

// Counted from 1, in characters of UTF-8.
std::size_t character(std::string_view text, std::size_t offset) {
    std::size_t count = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte
        // character before the offset adds 1, not 2.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// std::to_chars without a format writes the shortest text that reads back as the same double, so
// writing and parsing again loses nothing. The longest such text is 24 characters, which fits the
// buffer.
std::string number_text(double number) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, number);
    return std::string(digits, end.ptr);
}

struct Function {
    std::string_view name;
    Expr::Kind kind;
    bool many; // two or more values, else one
};
// The parser looks functions up here by name and `write` by kind. A new one also needs its cases
// in unit_of and number_of, whose defaults would otherwise treat it like abs and max.
constexpr Function functions[] = {
    {"abs", Expr::Kind::abs, false},
    {"sqrt", Expr::Kind::sqrt, false},
    {"min", Expr::Kind::min, true},
    {"max", Expr::Kind::max, true},
};

const Function* find_function(std::string_view name) {
    for (const Function& function : functions) {
        if (function.name == name) {
            return &function;
        }
    }
    return nullptr;
}

struct Comparison {
    std::string_view text;
    Condition::Compare compare;
};
// The two-character ones first, so that "<=" is not read as "<".
constexpr Comparison comparisons[] = {
    {"<=", Condition::Compare::less_equal},
    {">=", Condition::Compare::greater_equal},
    {"<", Condition::Compare::less},
    {">", Condition::Compare::greater},
};

struct DurationUnit {
    std::string_view text;
    std::chrono::milliseconds size;
};
// The largest first, for writing a duration in the largest that holds it whole.
constexpr DurationUnit duration_units[] = {
    {"h", std::chrono::hours(1)},
    {"m", std::chrono::minutes(1)},
    {"s", std::chrono::seconds(1)},
    {"ms", std::chrono::milliseconds(1)},
};
// Far from where a steady clock's nanoseconds would overflow when a duration is added to a time.
constexpr std::chrono::hours longest_duration{24 * 365};
constexpr std::string_view duration_forms = "a whole number and ms, s, m or h, like 500ms, 5s, 2m or 1h";

struct Node {
    Expr expr;
    std::size_t depth = 0; // operators and functions above its deepest number or name
};

// Keeps a view of the text and a reference to the names, so both must outlive it. Reading methods
// begin at at_ and leave it after what they read; those that return a place or a name without
// consuming it are const.
class Parser {
  public:
    Parser(std::string_view text, const Names& names) : text_(text), names_(names) {}

    std::size_t at() const { return at_; }
    std::string_view text() const { return text_; }
    void move_to(std::size_t offset) { at_ = offset; }
    // Only the view is stored, so the token must lie in the text, a table or a literal, not in a
    // temporary string.
    void after(std::string_view token) { last_ = token; }
    [[noreturn]] void fail(std::size_t offset, std::string words) const {
        throw Failure{offset, std::move(words)};
    }

    void skip_spaces() {
        while (at_ < text_.size() && is_space(text_[at_])) {
            ++at_;
        }
    }
    bool at_end() const { return at_ >= text_.size(); }
    bool looking_at(std::string_view token) const { return text_.substr(at_).starts_with(token); }

    // The token at `offset` as a message shows it.
    std::string shown(std::size_t offset) const {
        if (offset >= text_.size()) {
            return "the end";
        }
        const auto lead = static_cast<unsigned char>(text_[offset]);
        if (lead < 0x20 || lead == 0x7F) {
            return "a control character";
        }
        std::size_t end = offset + 1;
        if (is_word_char(text_[offset])) {
            while (end < text_.size() && (is_word_char(text_[end]) || text_[end] == '.')) {
                ++end;
            }
        } else {
            while (end < text_.size() && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) {
                ++end;
            }
        }
        return quoted(text_.substr(offset, end - offset));
    }

    // The loop makes equal operators group to the left: "a - b - c" becomes (a - b) - c. It stops
    // at the first thing that is no '+' or '-', such as ')', ',' or '<', and leaves that for the
    // caller to judge.
    Node expression() {
        Node left = term();
        for (;;) {
            skip_spaces();
            if (at_end() || (text_[at_] != '+' && text_[at_] != '-')) {
                return left;
            }
            const std::size_t op = at_;
            const Expr::Kind kind = text_[at_] == '+' ? Expr::Kind::add : Expr::Kind::subtract;
            // Steps past the operator and remembers it, so that "V +" fails with "expected a value
            // after '+'".
            after(text_.substr(at_++, 1));
            left = combine(kind, op, std::move(left), term());
        }
    }

    // A whole number and its unit, at the place.
    std::chrono::milliseconds duration(std::string_view after_what) {
        const std::size_t from = at_;
        std::size_t end = at_;
        while (end < text_.size() && is_digit(text_[end])) {
            ++end;
        }
        if (end == from) {
            fail(from,
                 "expected a duration after " + quoted(after_what) + ": " + std::string(duration_forms));
        }
        // The unit must follow the digits directly. In "5 s" the unit found here is empty, and the
        // duration is refused.
        std::size_t unit_end = end;
        while (unit_end < text_.size() && is_word_char(text_[unit_end])) {
            ++unit_end;
        }
        const std::string_view unit = text_.substr(end, unit_end - end);
        const auto found = std::find_if(std::begin(duration_units), std::end(duration_units),
                                        [&](const DurationUnit& each) { return each.text == unit; });
        // A '.' right after the unit, as in "5s.2", spoils the duration even though "5s" alone
        // would do.
        const bool whole = unit_end >= text_.size() || text_[unit_end] != '.';
        if (found == std::end(duration_units) || !whole) {
            // The message quotes up to the next space, so "1.5h" is shown whole and not cut off at
            // the "1" where the digits ended.
            std::size_t word_end = unit_end;
            while (word_end < text_.size() && !is_space(text_[word_end])) {
                ++word_end;
            }
            fail(from, quoted(text_.substr(from, word_end - from)) +
                           " is no duration: " + std::string(duration_forms));
        }
        std::uint64_t count = 0;
        const auto [ptr, error] = std::from_chars(text_.data() + from, text_.data() + end, count);
        // The limit is counted in the unit that was written: 8760 for h, 525600 for m. Comparing
        // the count before it is multiplied keeps the product below from overflowing; from_chars
        // reports digits that do not even fit 64 bits.
        const auto longest = std::chrono::milliseconds(longest_duration).count() / found->size.count();
        if (error != std::errc() || count > static_cast<std::uint64_t>(longest)) {
            fail(from, quoted(text_.substr(from, unit_end - from)) +
                           " is longer than the longest duration, " + duration_text(longest_duration));
        }
        at_ = unit_end;
        after(text_.substr(from, unit_end - from));
        return found->size * static_cast<std::int64_t>(count);
    }

    // A number with its sign, for a comparison's bound.
    double signed_number(std::string_view after_what) {
        const std::size_t from = at_;
        if (!at_end() && (text_[at_] == '-' || text_[at_] == '+')) {
            ++at_;
        }
        // The digits are read from behind the sign, because std::from_chars accepts no '+'. The
        // sign is applied on return.
        const std::size_t end = number_end(at_);
        // A letter after the digits may begin a unit, which the caller reads.
        const bool letter = end < text_.size() && is_word_char(text_[end]) && !is_digit(text_[end]) &&
                            text_[end] != '_';
        // Refused are no digits at all and a number that runs on into '_' or '.', like "5_" or
        // "1.2.3". In "5mV" the number ends before the 'm', which is left for bound_unit.
        if (end == at_ || (end < text_.size() && ((is_word_char(text_[end]) && !letter) || text_[end] == '.'))) {
            // The bound is a constant, so "V > I" cannot be read. The advice is given only where a
            // name or '(' stands with no sign before it.
            if (at_ == from && !at_end() && !is_digit(text_[at_]) &&
                (is_word_char(text_[at_]) || text_[at_] == '(')) {
                fail(from, "expected a number after " + quoted(after_what) +
                               ": to compare two values, compare their difference with 0 (\"V - I > 0\")");
            }
            fail(from, "expected a number after " + quoted(after_what) + ", found " + shown(from));
        }
        double value = number_value(at_, end);
        at_ = end;
        after(text_.substr(from, end - from));
        return text_[from] == '-' ? -value : value;
    }

    // The longest of the known names that the text at `from` begins with, ending where a piece
    // ends; or the whole run of pieces when none is known. Its end in `end`.
    std::string_view name_run(std::size_t from, std::size_t& end, bool& known) const {
        std::vector<std::size_t> ends;
        std::size_t at = from;
        for (;;) {
            while (at < text_.size() && is_word_char(text_[at])) {
                ++at;
            }
            ends.push_back(at);
            // A '-' joins only when a word character follows at once, so "V- I" ends the name at
            // V.
            if (at + 1 < text_.size() && text_[at] == '-' && is_word_char(text_[at + 1])) {
                ++at;
                continue;
            }
            break;
        }
        // Tries the ends from the last to the first, which is what makes the longest known name
        // win.
        for (auto each = ends.rbegin(); each != ends.rend(); ++each) {
            const std::string_view candidate = text_.substr(from, *each - from);
            if (is_meter(candidate) || calc_index(candidate) < names_.calcs.size()) {
                end = *each;
                known = true;
                return candidate;
            }
        }
        end = ends.back();
        known = false;
        return text_.substr(from, end - from);
    }

    bool is_meter(std::string_view name) const {
        return std::find(names_.meters.begin(), names_.meters.end(), name) != names_.meters.end();
    }
    // Gives the size of names_.calcs when the name is not there, so a result must be compared with
    // that size or with names_.made before it is used as an index. Of equal names it finds the
    // first.
    std::size_t calc_index(std::string_view name) const {
        return static_cast<std::size_t>(std::find(names_.calcs.begin(), names_.calcs.end(), name) -
                                        names_.calcs.begin());
    }

    std::string known_names() const {
        std::string out = "meters: ";
        for (std::size_t i = 0; i < names_.meters.size(); ++i) {
            out += (i == 0 ? "" : ", ") + names_.meters[i];
        }
        // Lists only the calcs that may be used at this point, not the later ones.
        const std::size_t made = std::min(names_.made, names_.calcs.size());
        if (made > 0) {
            out += "; calculated values: ";
            for (std::size_t i = 0; i < made; ++i) {
                out += (i == 0 ? "" : ", ") + names_.calcs[i];
            }
        }
        return out;
    }

    std::string unknown(std::string_view name) const {
        return "unknown name " + quoted(name) + " (" + known_names() + ")";
    }

  private:
    [[noreturn]] void expected_value() const {
        std::string words = last_.empty() ? "expected a value" : "expected a value after " + quoted(last_);
        if (!at_end()) {
            words += ", found " + shown(at_);
        }
        fail(at_, words);
    }

    // The node's offset is that of its operator, which is where the caret of a unit error points.
    Node combine(Expr::Kind kind, std::size_t offset, Node left, Node right) const {
        Node node;
        // Chains nest to the left, so their depth grows with each operator: "a + b + c + d" has
        // depth 3. The limit thus holds for long chains as well as for parentheses, and bounds the
        // recursion of everything that later walks the tree.
        node.depth = std::max(left.depth, right.depth) + 1;
        check_depth(node.depth, offset);
        node.expr.kind = kind;
        node.expr.offset = offset;
        node.expr.args.push_back(std::move(left.expr));
        node.expr.args.push_back(std::move(right.expr));
        return node;
    }

    void check_depth(std::size_t depth, std::size_t offset) const {
        if (depth > max_depth) {
            fail(offset, "nested too deep: at most " + std::to_string(max_depth) +
                             " operators, parentheses and functions inside one another");
        }
    }

    // Parentheses, functions and minus signs open around the place, counted on the way in, so that
    // the parse itself never goes deeper than the limit.
    void open(std::size_t offset) { check_depth(++open_, offset); }
    // Skipped when something in between throws, which is fine because a parser is not used again
    // after a Failure.
    void close() { --open_; }

    // Binds tighter than expression, since expression takes whole terms as its operands: "a + b *
    // c" multiplies first. Like expression, it groups to the left, so "a / b / c" is (a / b) / c.
    Node term() {
        Node left = unary();
        for (;;) {
            skip_spaces();
            if (at_end() || (text_[at_] != '*' && text_[at_] != '/')) {
                return left;
            }
            const std::size_t op = at_;
            const Expr::Kind kind = text_[at_] == '*' ? Expr::Kind::multiply : Expr::Kind::divide;
            after(text_.substr(at_++, 1));
            left = combine(kind, op, std::move(left), unary());
        }
    }

    // The minus binds tighter than '*' and '/': "-a * b" is (-a) * b, and "a * -b" needs no
    // parentheses. "--a" nests two negations. A negative constant is a negate node over a positive
    // number, and there is no unary plus.
    Node unary() {
        skip_spaces();
        if (at_end() || text_[at_] != '-') {
            return primary();
        }
        const std::size_t op = at_;
        open(op);
        after(text_.substr(at_++, 1));
        Node operand = unary();
        close();
        Node node;
        node.depth = operand.depth + 1;
        // `open` above limited the minus signs and brackets around this place; this limits the
        // height of the finished tree, which also counts the operators inside the operand.
        check_depth(node.depth, op);
        node.expr.kind = Expr::Kind::negate;
        node.expr.offset = op;
        node.expr.args.push_back(std::move(operand.expr));
        return node;
    }

    Node primary() {
        skip_spaces();
        if (at_end()) {
            expected_value();
        }
        const char c = text_[at_];
        if (c == '(') {
            const std::size_t paren = at_;
            open(paren);
            after(text_.substr(at_++, 1));
            Node inner = expression();
            skip_spaces();
            if (at_end() || text_[at_] != ')') {
                fail(at_, "expected ')' to close the '(' at character " +
                              std::to_string(character(text_, paren)) +
                              (at_end() ? "" : ", found " + shown(at_)));
            }
            after(text_.substr(at_++, 1));
            close();
            // Parentheses leave no node and add no depth of their own. to_text puts them back
            // where the grouping needs them.
            return inner;
        }
        if (is_digit(c) || c == '.') {
            const std::size_t end = number_end(at_);
            // Taken as a number only when nothing wordlike follows. In "3v3" the number would end
            // at 'v', so the text is tried as a name instead. Digits standing alone are read as a
            // number even if a meter is called that.
            if (end > at_ && (end >= text_.size() || (!is_word_char(text_[end]) && text_[end] != '.'))) {
                Node node;
                node.expr.kind = Expr::Kind::number;
                node.expr.offset = at_;
                node.expr.number = number_value(at_, end);
                after(text_.substr(at_, end - at_));
                at_ = end;
                return node;
            }
            std::size_t name_end = 0;
            bool known = false;
            // Only `known` matters here: name() finds the same name again from the unchanged
            // place.
            name_run(at_, name_end, known);
            if (!known) {
                std::size_t word_end = at_;
                while (word_end < text_.size() && (is_word_char(text_[word_end]) || text_[word_end] == '.')) {
                    ++word_end;
                }
                fail(at_, quoted(text_.substr(at_, word_end - at_)) + " is not a number");
            }
            return name();
        }
        if (is_word_char(c)) {
            return name();
        }
        expected_value();
    }

    Node name() {
        const std::size_t from = at_;
        std::size_t piece_end = from;
        while (piece_end < text_.size() && is_word_char(text_[piece_end])) {
            ++piece_end;
        }
        const std::string_view piece = text_.substr(from, piece_end - from);
        const Function* function = find_function(piece);
        // A function's name counts as a call only when '(' follows, with or without spaces. A
        // meter called "min" can therefore still be read as a value.
        if (function != nullptr) {
            at_ = piece_end;
            skip_spaces();
            if (!at_end() && text_[at_] == '(') {
                return call(*function, from);
            }
            // Undoes the move past the piece and its spaces, so that the whole name, including any
            // pieces after a '-', is read from its start.
            at_ = from;
        }
        std::size_t end = 0;
        bool known = false;
        const std::string_view name = name_run(from, end, known);
        if (!known) {
            fail(from, function != nullptr ? "expected '(' after " + quoted(piece) : unknown(name));
        }
        Node node;
        node.expr.kind = Expr::Kind::name;
        node.expr.offset = from;
        node.expr.name = std::string(name);
        at_ = end;
        // Meters are looked at first, so a name that is both a meter and a calc means the meter.
        if (is_meter(name)) {
            if (!at_end() && text_[at_] == '.') {
                // "sub" must be the whole word: "V.subs" is refused. The stored name becomes
                // "V.sub", which is the key the round is searched with.
                if (text_.substr(at_ + 1, 3) != "sub" ||
                    (at_ + 4 < text_.size() && is_word_char(text_[at_ + 4]))) {
                    fail(at_ + 1, "after " + quoted(std::string(name) + ".") + " only 'sub' can follow");
                }
                node.expr.name += ".sub";
                at_ += 4;
            }
        } else {
            const std::size_t index = calc_index(name);
            // While calc number `made` is parsed, the calcs before it have smaller indexes and the
            // later ones larger. With P, Q and R and made = 1, Q may use P, but neither itself nor
            // R. For alarms `made` equals the number of calcs, so neither refusal applies.
            if (index == names_.made) {
                fail(from, "a calculated value cannot use itself");
            }
            if (index > names_.made) {
                fail(from,
                     quoted(name) +
                         " is a calculated value made after this one: only those before it can be used");
            }
            if (!at_end() && text_[at_] == '.') {
                fail(at_,
                     quoted(name) + " is a calculated value: only a meter has a sub display (METER.sub)");
            }
        }
        after(text_.substr(from, at_ - from));
        return node;
    }

    // Entered with the place at '(' and `from` at the function's name. An empty list like "abs()"
    // already fails in expression(), which needs a value after "abs(".
    Node call(const Function& function, std::size_t from) {
        const std::string opening = std::string(function.name) + "(";
        open(from);
        ++at_;
        after(text_.substr(from, at_ - from));
        Node node;
        node.expr.kind = function.kind;
        node.expr.offset = from;
        std::size_t deepest = 0;
        for (;;) {
            Node arg = expression();
            // The arguments lie side by side, so the call is one deeper than its deepest argument,
            // however many there are.
            deepest = std::max(deepest, arg.depth);
            node.expr.args.push_back(std::move(arg.expr));
            skip_spaces();
            if (!at_end() && text_[at_] == ',') {
                if (!function.many) {
                    fail(at_, std::string(function.name) + " takes one value");
                }
                after(text_.substr(at_++, 1));
                continue;
            }
            if (!at_end() && text_[at_] == ')') {
                break;
            }
            fail(at_, std::string(function.many ? "expected ',' or ')'" : "expected ')'") + " to close " +
                          quoted(opening) + " at character " + std::to_string(character(text_, from)) +
                          (at_end() ? "" : ", found " + shown(at_)));
        }
        // Checked before the ')' is passed, so that the caret stands where the second value is
        // wanted.
        if (function.many && node.expr.args.size() < 2) {
            fail(at_, std::string(function.name) + " takes two or more values");
        }
        after(text_.substr(at_++, 1));
        close();
        node.depth = deepest + 1;
        check_depth(node.depth, from);
        return node;
    }

    // The end of the number that begins at `from`: digits with a '.' and an exponent; `from` itself
    // when there is none.
    std::size_t number_end(std::size_t from) const {
        std::size_t at = from;
        std::size_t digits = 0;
        while (at < text_.size() && is_digit(text_[at])) {
            ++at;
            ++digits;
        }
        if (at < text_.size() && text_[at] == '.') {
            ++at;
            while (at < text_.size() && is_digit(text_[at])) {
                ++at;
                ++digits;
            }
        }
        if (digits == 0) {
            return from;
        }
        if (at < text_.size() && (text_[at] == 'e' || text_[at] == 'E')) {
            std::size_t exponent = at + 1;
            if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) {
                ++exponent;
            }
            // Without a digit the exponent is not taken: "5e" and "5e+" end after the 5, and the
            // 'e' is left to whatever follows the number.
            if (exponent < text_.size() && is_digit(text_[exponent])) {
                while (exponent < text_.size() && is_digit(text_[exponent])) {
                    ++exponent;
                }
                at = exponent;
            }
        }
        return at;
    }

    double number_value(std::size_t from, std::size_t end) const {
        double value = 0;
        const auto [ptr, error] = std::from_chars(text_.data() + from, text_.data() + end, value);
        // A well-formed number can still be too large for a double, as 1e999 is; it is refused
        // here rather than read as infinity.
        if (error != std::errc() || ptr != text_.data() + end) {
            fail(from, quoted(text_.substr(from, end - from)) + " is out of the range of numbers");
        }
        return value;
    }

    std::string_view text_;
    const Names& names_;
    std::size_t at_ = 0;
    std::string_view last_; // the latest token, for "expected a value after '*'"
    std::size_t open_ = 0;
};

// The result is a view into the same text, which lets parse_calc work out the name's offset from
// its data pointer.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string not_a_name(std::string_view name) {
    return quoted(name) + " is no name: a name is 1 to 16 ASCII letters, digits, '_' or '-'";
}

// What may follow a complete expression in a --calc: nothing.
void expect_end(Parser& parser, std::string_view text) {
    parser.skip_spaces();
    const std::size_t at = parser.at();
    if (at >= text.size()) {
        return;
    }
    const char c = text[at];
    if (c == ')') {
        parser.fail(at, "a ')' without its '('");
    }
    if (is_word_char(c) || c == '.' || c == '(') {
        parser.fail(at, "expected an operator (+, -, * or /) before " + parser.shown(at));
    }
    parser.fail(at, parser.shown(at) + " is not part of an expression");
}

// After a condition's last token, its duration: nothing.
void end_of_condition(Parser& parser) {
    parser.skip_spaces();
    if (!parser.at_end()) {
        parser.fail(parser.at(), "expected the end after the duration, found " + parser.shown(parser.at()));
    }
}

// A bound's unit after its number, if one is written: its base unit, with an SI prefix applied to the
// bound. "for" begins the duration, not a unit.
void bound_unit(Parser& parser, Condition& condition) {
    const std::string_view text = parser.text();
    const std::size_t from = parser.at();
    std::size_t end = from;
    // Digits end the word, as no unit holds one, and '%' is let in although it is no word
    // character.
    while (end < text.size() && ((is_word_char(text[end]) && !is_digit(text[end])) || text[end] == '%')) {
        ++end;
    }
    const std::string_view word = text.substr(from, end - from);
    if (word.empty() || (word == "for" && (end >= text.size() || !is_word_char(text[end])))) {
        return;
    }
    struct Prefix {
        std::string_view text;
        double factor;
    };
    // The empty prefix comes first, so a word that is a unit as it stands is not split into prefix
    // and base.
    constexpr Prefix prefixes[] = {{"", 1},      {"p", 1e-12}, {"n", 1e-9}, {"u", 1e-6},
                                   {"m", 1e-3},  {"k", 1e3},   {"M", 1e6},  {"G", 1e9}};
    constexpr std::string_view prefixed[] = {"V", "A", "Ohm", "F", "Hz", "s", "W"};
    for (const Prefix& prefix : prefixes) {
        if (!word.starts_with(prefix.text)) {
            continue;
        }
        const std::string_view base = word.substr(prefix.text.size());
        // Only the units in `prefixed` may be scaled, so a prefix on degC or dB is refused. A
        // prefix alone, like "m", leaves an empty base and is refused too.
        const bool takes = prefix.text.empty() || std::find(std::begin(prefixed), std::end(prefixed), base) !=
                                                      std::end(prefixed);
        if (const std::optional<Unit> unit = Unit::named(base); unit && !base.empty() && takes) {
            condition.bound *= prefix.factor;
            condition.bound_unit = unit;
            condition.unit_offset = from;
            parser.move_to(end);
            parser.after(word);
            return;
        }
    }
    // A word written apart may be no unit meant at all.
    if (from > 0 && is_space(text[from - 1])) {
        parser.fail(from, "expected a unit, 'for DURATION' or the end, found " + parser.shown(from));
    }
    parser.fail(from, quoted(word) + " is no unit of the bound: V, A, Ohm, F, Hz, s or W (with a prefix p, n, "
                                     "u, m, k, M or G), degC, degF, %, dB or dBm");
}

Error error_of(std::string_view text, const Failure& failure) {
    return Error{std::string(text), std::min(failure.offset, text.size()), failure.words};
}

// Tries the form with "silent" first and, if that word does not follow the first name, goes back
// and reads an expression, a comparison, a bound, and then an optional unit and duration. Both
// forms must use up the whole text.
Condition condition(Parser& parser, std::string_view text) {
    parser.skip_spaces();
    Condition condition;
    // METER silent DURATION: a name, then the word.
    const std::size_t from = parser.at();
    if (from < text.size() && is_word_char(text[from])) {
        std::size_t end = 0;
        bool known = false;
        const std::string_view name = parser.name_run(from, end, known);
        parser.move_to(end);
        parser.skip_spaces();
        const std::size_t word = parser.at();
        // The word must end there, so that "silently" or "silent2" is not taken for it.
        if (parser.looking_at("silent") && (word + 6 >= text.size() || !is_word_char(text[word + 6]))) {
            if (!parser.is_meter(name)) {
                parser.fail(from, known
                                      ? quoted(name) + " is a calculated value: silent watches a meter"
                                      : "unknown meter " + quoted(name) + " (" + parser.known_names() + ")");
            }
            condition.kind = Condition::Kind::silent;
            condition.expr.kind = Expr::Kind::name;
            condition.expr.name = std::string(name);
            condition.expr.offset = from;
            parser.move_to(word + 6);
            parser.after("silent");
            parser.skip_spaces();
            condition.duration = parser.duration("silent");
            end_of_condition(parser);
            return condition;
        }
        // The look ahead consumed the name and its spaces; the expression has to start with that
        // name again.
        parser.move_to(from);
    }

    condition.expr = parser.expression().expr;
    parser.skip_spaces();
    const std::size_t op = parser.at();
    const auto found = std::find_if(std::begin(comparisons), std::end(comparisons),
                                    [&](const Comparison& each) { return parser.looking_at(each.text); });
    if (found == std::end(comparisons)) {
        // "==" comes before "=" so that the message quotes the whole operator.
        for (std::string_view wrong : {"==", "!=", "="}) {
            if (parser.looking_at(wrong)) {
                parser.fail(op, quoted(wrong) + " is no comparison: use <, <=, > or >=");
            }
        }
        if (parser.looking_at("silent")) {
            parser.fail(op, "silent watches a meter: METER silent DURATION");
        }
        parser.fail(op, "expected <, <=, > or >= after the expression" +
                            (parser.at_end() ? std::string() : ", found " + parser.shown(op)));
    }
    condition.compare = found->compare;
    parser.move_to(op + found->text.size());
    parser.after(found->text);
    parser.skip_spaces();
    condition.bound = parser.signed_number(found->text);
    parser.skip_spaces();
    bound_unit(parser, condition);
    parser.skip_spaces();
    const std::size_t word = parser.at();
    // The duration is optional; without "for" the condition keeps its default one. The test for a
    // whole word means a space is needed before the digits.
    if (parser.looking_at("for") && (word + 3 >= text.size() || !is_word_char(text[word + 3]))) {
        parser.move_to(word + 3);
        parser.after("for");
        parser.skip_spaces();
        condition.duration = parser.duration("for");
        end_of_condition(parser);
        return condition;
    }
    if (!parser.at_end()) {
        parser.fail(parser.at(), "expected 'for DURATION' or the end, found " + parser.shown(parser.at()));
    }
    return condition;
}

} // namespace

// The length is counted in bytes, which equals characters here because the accepted ones are all
// ASCII.
bool is_name(std::string_view text) {
    return !text.empty() && text.size() <= 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return is_word_char(c) || c == '-'; });
}

// Builds three lines: the words with the place, the text, and a caret below that place. In plain
// ASCII, offset 4 is shown as "character 5" with four spaces before the caret, besides the indent
// of two.
std::string Error::message(std::string_view option) const {
    std::string shown(text);
    // A tab or line break becomes one space, which keeps the text on one line and the caret in
    // step with it.
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    const std::size_t column = character(text, offset) - 1;
    return std::string(option) + " " + shown + ": " + words + " at character " + std::to_string(column + 1) +
           "\n  " + shown + "\n  " + std::string(column, ' ') + "^";
}

// Offsets are left out, so "V+I" and "V + I" parse to equal expressions although their operators
// stand at different places.
bool operator==(const Expr& a, const Expr& b) {
    return a.kind == b.kind && a.number == b.number && a.name == b.name && a.args == b.args;
}

namespace {

// How tightly each kind binds, for the parentheses to_text writes.
int binding(const Expr& expr) {
    switch (expr.kind) {
    case Expr::Kind::add:
    case Expr::Kind::subtract:
        return 1;
    case Expr::Kind::multiply:
    case Expr::Kind::divide:
        return 2;
    case Expr::Kind::negate:
        return 3;
    default:
        return 4;
    }
}

void write(std::string& out, const Expr& expr);

// Adds parentheses when `expr` binds more loosely than its place demands. Under a minus, which
// asks for 3, a sum or product gets them and another minus does not.
void write_bound(std::string& out, const Expr& expr, int at_least) {
    if (binding(expr) < at_least) {
        out += '(';
        write(out, expr);
        out += ')';
    } else {
        write(out, expr);
    }
}

void write(std::string& out, const Expr& expr) {
    switch (expr.kind) {
    case Expr::Kind::number:
        out += number_text(expr.number);
        return;
    case Expr::Kind::name:
        out += expr.name;
        return;
    case Expr::Kind::negate:
        out += '-';
        write_bound(out, expr.args[0], 3);
        return;
    case Expr::Kind::add:
    case Expr::Kind::subtract:
    case Expr::Kind::multiply:
    case Expr::Kind::divide: {
        const int level = binding(expr);
        // The left operand may bind equally, so (a - b) - c is written "a - b - c", while a - (b -
        // c) keeps its parentheses because level 2 is asked of the right side.
        write_bound(out, expr.args[0], level);
        // The spaces around '-' matter: written as "a-b", the difference could be read back as one
        // name.
        out += expr.kind == Expr::Kind::add        ? " + "
               : expr.kind == Expr::Kind::subtract ? " - "
               : expr.kind == Expr::Kind::multiply ? " * "
                                                   : " / ";
        // Left to right: a right operand of the same binding needs its parentheses.
        write_bound(out, expr.args[1], level + 1);
        return;
    }
    default:
        for (const Function& function : functions) {
            if (function.kind == expr.kind) {
                out += function.name;
            }
        }
        out += '(';
        for (std::size_t i = 0; i < expr.args.size(); ++i) {
            out += i == 0 ? "" : ", ";
            write(out, expr.args[i]);
        }
        out += ')';
        return;
    }
}

} // namespace

std::string to_text(const Expr& expr) {
    std::string out;
    write(out, expr);
    return out;
}

// Picks the first unit that divides the duration evenly: 120000 ms is "2m", 90000 ms is "90s" and
// 1500 ms is "1500ms". Zero is divisible by every unit, so it is held back for "s" and written
// "0s".
std::string duration_text(std::chrono::milliseconds duration) {
    for (const DurationUnit& unit : duration_units) {
        if (duration.count() % unit.size.count() == 0 && (duration.count() != 0 || unit.text == "s")) {
            return std::to_string(duration.count() / unit.size.count()) + std::string(unit.text);
        }
    }
    return std::to_string(duration.count()) + "ms";
}

std::string to_text(const Condition& condition) {
    if (condition.kind == Condition::Kind::silent) {
        return condition.expr.name + " silent " + duration_text(condition.duration);
    }
    std::string out = to_text(condition.expr);
    for (const Comparison& comparison : comparisons) {
        if (comparison.compare == condition.compare) {
            out += " " + std::string(comparison.text) + " ";
        }
    }
    out += number_text(condition.bound);
    // The bound was scaled when it was parsed, so a condition given with 500mV is written with
    // "0.5 V".
    if (condition.bound_unit) {
        out += " " + condition.bound_unit->text();
    }
    if (condition.duration.count() != 0) {
        out += " for " + duration_text(condition.duration);
    }
    return out;
}

Parsed<Calc> parse_calc(std::string_view text, const Names& names) {
    Parser parser(text, names);
    try {
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            parser.fail(0, "expected NAME=EXPR: a name, '=' and the expression");
        }
        // The first '=' ends the name; any later one falls into the expression, where it is
        // refused.
        const std::string_view name = trimmed(text.substr(0, equals));
        const std::size_t name_at = static_cast<std::size_t>(name.data() - text.data());
        if (name.empty()) {
            parser.fail(equals, "expected a name before '='");
        }
        if (!is_name(name)) {
            parser.fail(name_at, not_a_name(name));
        }
        if (parser.is_meter(name)) {
            parser.fail(name_at, quoted(name) + " is a meter's name");
        }
        // The search stops at `made` because names.calcs may already list this calc itself, as it
        // does when parse_calcs calls.
        if (parser.calc_index(name) < std::min(names.made, names.calcs.size())) {
            parser.fail(name_at, quoted(name) + " is already a calculated value");
        }
        parser.move_to(equals + 1);
        parser.after("=");
        // The whole text is kept, "NAME=" included, because the offsets in the expression count
        // from its start and evaluate points into it.
        Calc calc{std::string(name), std::string(text), parser.expression().expr};
        expect_end(parser, text);
        return {std::move(calc), {}};
    } catch (const Failure& failure) {
        return {std::nullopt, error_of(text, failure)};
    }
}

// Goes through the texts twice. The first pass collects the names of all calcs, so that using a
// later one is told apart from an unknown name; the second parses each calc with the earlier ones
// usable. The first error ends it and no calcs are returned.
Parsed<std::vector<Calc>> parse_calcs(const std::vector<std::string>& texts,
                                      const std::vector<std::string>& meters) {
    Names names{meters, {}, 0};
    for (const std::string& text : texts) {
        const std::size_t equals = text.find('=');
        // A text without '=' still adds an empty name, which keeps the indexes of names and texts
        // the same. parse_calc reports the missing '=' afterwards.
        names.calcs.emplace_back(equals == std::string::npos
                                     ? std::string_view()
                                     : trimmed(std::string_view(text).substr(0, equals)));
    }
    std::vector<Calc> calcs;
    for (const std::string& text : texts) {
        if (calcs.size() == max_calcs) {
            return {std::nullopt, {text, 0, "at most " + std::to_string(max_calcs) + " calculated values"}};
        }
        // Each earlier text has given exactly one calc, so this is also the index of the calc
        // about to be parsed.
        names.made = calcs.size();
        Parsed<Calc> calc = parse_calc(text, names);
        if (!calc) {
            return {std::nullopt, calc.error};
        }
        calcs.push_back(std::move(*calc.value));
    }
    return {std::move(calcs), {}};
}

Parsed<Alarm> parse_alarm(std::string_view text, const Names& names, std::string_view default_name) {
    Parser parser(text, names);
    try {
        Alarm alarm{std::string(default_name), std::string(text), {}};
        // NAME= before the condition, unless the '=' belongs to a comparison.
        const std::size_t equals = text.find('=');
        // In "V == 5" the next character rules a name out. In "V <= 5" the part before the '=' is
        // "V <", which is_name refuses, so the whole text is read as the condition and the default
        // name stays.
        if (equals != std::string_view::npos && (equals + 1 >= text.size() || text[equals + 1] != '=')) {
            const std::string_view name = trimmed(text.substr(0, equals));
            if (is_name(name)) {
                alarm.name = std::string(name);
                parser.move_to(equals + 1);
                parser.after("=");
            }
        }
        alarm.condition = condition(parser, text);
        return {std::move(alarm), {}};
    } catch (const Failure& failure) {
        return {std::nullopt, error_of(text, failure)};
    }
}

Parsed<Condition> parse_condition(std::string_view text, const Names& names) {
    Parser parser(text, names);
    try {
        return {condition(parser, text), {}};
    } catch (const Failure& failure) {
        return {std::nullopt, error_of(text, failure)};
    }
}

// `option` takes the place of the preceding word in the message when no digits are found, as "for"
// does inside a condition.
Parsed<std::chrono::milliseconds> parse_duration(std::string_view text, std::string_view option) {
    // Static because the Parser holds a reference to the names; a duration looks none of them up.
    static const Names no_names;
    Parser parser(text, no_names);
    try {
        parser.skip_spaces();
        const std::chrono::milliseconds duration = parser.duration(option);
        end_of_condition(parser);
        return {duration, {}};
    } catch (const Failure& failure) {
        return {std::nullopt, error_of(text, failure)};
    }
}

Parsed<std::vector<Alarm>> parse_alarms(const std::vector<std::string>& texts,
                                        const std::vector<std::string>& meters,
                                        const std::vector<std::string>& calcs) {
    // All calcs count as made, so an alarm may use any of them, whatever their order.
    const Names names{meters, calcs, calcs.size()};
    std::vector<Alarm> alarms;
    for (const std::string& text : texts) {
        if (alarms.size() == max_alarms) {
            return {std::nullopt, {text, 0, "at most " + std::to_string(max_alarms) + " alarms"}};
        }
        // An alarm without a name is called by its position: a1, a2 and so on, counting the named
        // ones too.
        Parsed<Alarm> alarm = parse_alarm(text, names, "a" + std::to_string(alarms.size() + 1));
        if (!alarm) {
            return {std::nullopt, alarm.error};
        }
        for (const Alarm& earlier : alarms) {
            if (earlier.name == alarm.value->name) {
                // A default name need not occur in the text: if the first alarm is named "a2" and
                // the second has no name, they clash and the error points at the start.
                const std::size_t at = text.find(earlier.name);
                return {std::nullopt,
                        {text, at == std::string::npos ? 0 : at,
                         quoted(earlier.name) + " is already an alarm's name"}};
            }
        }
        alarms.push_back(std::move(*alarm.value));
    }
    return {std::move(alarms), {}};
}

} // namespace appa::watch
