/*
 * Turns rows and rounds into text: CSV fields and lines, the live line and the closing summary.
 * Most of it goes through appa::displayed(), so that value, unit and annotation follow what the
 * meter's display shows, while numbers for reckoning come from the raw count and decimals. Table
 * fixes the columns once, and its values() must fill them in that same order. CalcValues and Texts
 * keep rounds small: each text list is stored once and rounds point to it, so a Texts must outlive
 * the rounds made with it.
 */
#include "row.h"

#include "appa/tables.h"
#include "appa/watch.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace appa_log {

using appa::Symbols;

namespace {

// The one place for a status's wording: the second entry is what the CSV's status column and the
// live line show, so changing it changes the file's format. A status missing here comes out as an
// empty text.
constexpr StatusWord status_table[] = {
    {Status::ok, "ok", Shows::digits, "a value", "shows a held value"},
    {Status::overload, "OL", Shows::status, "overload; value is empty", "is OL"},
    {Status::message, "message", Shows::annotation,
     "the display shows a word; value is empty, the word is in annotation (\"ProbE\", \"FUSE\", \"Er\")",
     "shows a word"},
    {Status::no_answer, "no answer", Shows::nothing, "the meter was silent for 1.5 s", "is silent"},
    {Status::bad_checksum, "bad checksum", Shows::nothing, "answers came for 1.5 s, but none checked out",
     "gives bad checksums"},
    {Status::cut_short, "cut short", Shows::nothing, "answers came for 1.5 s, but each ended too soon",
     "gives answers cut short"},
    {Status::port_lost, "port lost", Shows::nothing, "the port went away; it is opened again every second",
     "lost its port"},
    {Status::unsupported_meter, "unsupported meter", Shows::nothing,
     "an APPA meter of another generation answered", "is an unsupported meter"},
};
} // namespace

std::span<const StatusWord> status_words() {
    return status_table;
}

std::string_view status_text(Status status) {
    for (const StatusWord& entry : status_table) {
        if (entry.status == status) {
            return entry.word;
        }
    }
    return "";
}

std::string_view status_why(Status status) {
    for (const StatusWord& entry : status_table) {
        if (entry.status == status) {
            return entry.why;
        }
    }
    return "";
}

// Local time with milliseconds and the offset from UTC, which keeps times apart when the clock is
// set back and an hour repeats.
std::string iso_time(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(time.time_since_epoch());
    auto seconds = since_epoch.count() / 1000;
    auto millis = since_epoch.count() % 1000;
    // Before 1970 the remainder is negative: -1 ms gives 0 s and -1 ms, which becomes -1 s and 999
    // ms, so the fraction always counts forward from the second.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &whole);
    std::tm copy = local;
    // Reading the local fields back as if they were UTC gives a number that differs from the true
    // one by the offset. It works on a copy because _mkgmtime may change the fields it is given.
    const long offset = static_cast<long>(_mkgmtime(&copy) - whole);
#else
    localtime_r(&whole, &local);
    const long offset = local.tm_gmtoff;
#endif
    char text[64];
    // The sign is written separately, so the minutes are taken from the absolute offset: -12600 s
    // gives 210 minutes, written as -03:30. The remainder keeps the hours to two digits.
    const int minutes = static_cast<int>((offset < 0 ? -offset : offset) / 60) % (24 * 60);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(millis),
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

namespace {

// The columns in their order; the first nine keep the places they had before annotations came.
constexpr std::string_view column_names[] = {"time",         "function",  "value",    "unit",   "range",
                                             "sub_function", "sub_value", "sub_unit", "status", "annotation"};

// count / 10^decimals, rounded once: powers of ten up to 10^22 are exact doubles, so one division or
// product of exact numbers gives the double nearest the digits, as reading them as text would.
double scaled(std::int32_t count, int decimals) {
    constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr int most = static_cast<int>(std::size(powers)) - 1;
    // 12345 with 3 decimals is 12345 / 1000. Multiplying by 0.001 instead would round twice, as
    // 0.001 itself is no exact double.
    if (decimals >= 0 && decimals <= most) {
        return count / powers[decimals];
    }
    // Negative decimals come from base_decimals(), when the unit's power is larger than the digits
    // after the point.
    if (decimals < 0 && -decimals <= most) {
        return count * powers[-decimals];
    }
    // Beyond the table the power is no longer exact, so the result may be off in its last bits.
    return count * std::pow(10.0, -decimals);
}

// Picks the display's annotation first, then the word shown in place of digits. An overload gives
// nothing here, as its status already says it.
std::string annotation_of(const appa::DisplayedReading& shown) {
    if (!shown.annotation.empty()) {
        return shown.annotation;
    }
    // A word stands where the digits would: the value stays empty, so a number parser meets no text.
    if (!shown.main.overload && shown.main.value.empty()) {
        return shown.main.shown;
    }
    return {};
}

} // namespace

double shown_number(const appa::Display& display) {
    return scaled(display.count, display.decimals);
}

// Moves the decimal point from the shown unit to the base unit: 1 decimal and a unit power of 3
// give -2, so a count of 12345, shown as 1234.5, becomes 1234500.
int base_decimals(const appa::Display& display) {
    return display.decimals - appa::unit_power(display.unit);
}

double base_number(const appa::Display& display) {
    return scaled(display.count, base_decimals(display));
}

// Overload is asked first, because it leaves the value empty too and would otherwise pass for a
// word on the display.
Status reading_status(const appa::Reading& reading) {
    const appa::DisplayText main = appa::displayed(reading, Symbols::ascii).main;
    if (main.overload) {
        return Status::overload;
    }
    return main.value.empty() ? Status::message : Status::ok;
}

std::string annotation(const Row& row, Symbols symbols) {
    return row.reading ? annotation_of(appa::displayed(*row.reading, symbols)) : std::string();
}

// Stricter than Status::ok: digits that carry an annotation, such as a held value, are a value in
// the CSV but not a live one. Empty as well for a row without a reading, an overload or a word.
std::optional<double> live_value(const Row& row) {
    if (!row.reading) {
        return std::nullopt;
    }
    const appa::DisplayedReading shown = appa::displayed(*row.reading, Symbols::ascii);
    if (shown.main.overload || shown.main.value.empty() || !shown.annotation.empty()) {
        return std::nullopt;
    }
    return shown_number(row.reading->main);
}

// Fills the fields by position, so the indexes below must follow column_names. Without a reading
// only time and status are filled; the others stay as empty fields, so that each row has the same
// number of columns.
std::vector<Field> row_fields(const Row& row) {
    std::vector<Field> fields;
    for (std::string_view name : column_names) {
        fields.push_back({name, {}});
    }
    fields[0].value = iso_time(row.time);
    if (row.reading) {
        const appa::DisplayedReading shown = appa::displayed(*row.reading, Symbols::ascii);
        fields[1].value = shown.function;
        fields[2].value = shown.main.value;
        fields[3].value = shown.main.unit;
        fields[4].value = shown.range + (shown.manual ? " manual" : " auto");
        if (shown.sub) {
            fields[5].value = shown.sub_function;
            fields[6].value = shown.sub->value;
            fields[7].value = shown.sub->unit;
        }
        fields[9].value = annotation_of(shown);
    }
    fields[8].value = status_text(row.status);
    return fields;
}

// The view points into `fields` and is valid only as long as they are. An unknown name and an
// empty field look the same to the caller.
std::string_view field_value(const std::vector<Field>& fields, std::string_view name) {
    for (const Field& field : fields) {
        if (field.name == name) {
            return field.value;
        }
    }
    return {};
}

std::string_view csv_header() {
    // Built on the first call and kept for the rest of the run, so the returned view stays valid.
    static const std::string header = [] {
        std::string line;
        for (std::string_view name : column_names) {
            if (!line.empty()) {
                line += ',';
            }
            line += name;
        }
        return line + "\n";
    }();
    return header;
}

// Quotes only where a comma, quote or line break would split the field, and doubles the quotes
// inside: a,"b" becomes "a,""b""".
std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string csv_row(const Row& row) {
    std::string line;
    const std::vector<Field> fields = row_fields(row);
    for (const Field& field : fields) {
        if (&field != &fields.front()) {
            line += ',';
        }
        line += csv_field(field.value);
    }
    return line + "\n";
}

// The number after # is the row's running count of readings, so it stands still while a meter
// gives none and only its status is shown.
std::string reading_line(const Row& row, Symbols symbols) {
    std::string line;
    if (row.reading) {
        const appa::DisplayedReading shown = appa::displayed(*row.reading, symbols);
        line = shown.main.shown + "  " + shown.function + "  " + shown.range +
               (shown.manual ? " manual" : " auto");
        if (!shown.annotation.empty()) {
            line += "  " + shown.annotation;
        }
        if (shown.sub) {
            line += "  " + shown.sub->shown;
        }
    } else {
        line = status_text(row.status);
    }
    return line + "  #" + std::to_string(row.readings);
}

// One block holds everything: slot 0 the pointer to the shared texts, slot i + 1 the value i.
// Without values there is no block at all.
CalcValues::CalcValues(const std::vector<CalcValue>& values, Texts& texts) {
    if (values.empty()) {
        return;
    }
    TextList list;
    for (const CalcValue& value : values) {
        // A value that is missing gets fixed decimals, so that its leftover decimals don't make a
        // list of their own for Texts to keep.
        list.push_back({value.text, value.has_value() ? value.decimals : appa::watch::exact});
    }
    block_ = std::make_unique<Slot[]>(values.size() + 1);
    block_[0].texts = texts.find(list);
    for (std::size_t i = 0; i < values.size(); ++i) {
        block_[i + 1].value = values[i].value;
    }
}

// Used by Ring::calcs() to make a round's values again. `values` must hold as many numbers as the
// list has texts; they are copied, the list is only pointed to.
CalcValues::CalcValues(const std::vector<CalcText>* texts, const double* values) {
    if (texts == nullptr || texts->empty()) {
        return;
    }
    block_ = std::make_unique<Slot[]>(texts->size() + 1);
    block_[0].texts = texts;
    for (std::size_t i = 0; i < texts->size(); ++i) {
        block_[i + 1].value = values[i];
    }
}

CalcValues& CalcValues::operator=(const CalcValues& other) {
    if (this == &other) {
        return *this;
    }
    // An empty source has no block to copy from, so it is dealt with before slot 0 is touched.
    if (other.empty()) {
        block_.reset();
        return *this;
    }
    // A round that replaces the oldest in the ring has as many: its block is used again.
    if (size() != other.size()) {
        block_ = std::make_unique<Slot[]>(other.size() + 1);
    }
    // Copies size() + 1 slots, the list's pointer with the values, so both sides share one list of
    // texts.
    std::copy(&other.block_[0], &other.block_[0] + other.size() + 1, &block_[0]);
    return *this;
}

// Equal texts get the same pointer, and callers keep it. The container must therefore leave its
// elements in place as it grows, and nothing may be removed while rounds still point here.
const std::string* Texts::find(std::string_view text) {
    // Few in a run: the units of its calculated values and the causes of their having none.
    for (const std::string& held : texts_) {
        if (held == text) {
            return &held;
        }
    }
    return &texts_.emplace_back(text);
}

// The same promise for whole lists, and the one Ring::pack() depends on when it compares lists by
// address.
const std::vector<CalcText>* Texts::find(const std::vector<CalcText>& texts) {
    // As few: the newest is the one most rounds have.
    for (auto held = lists_.rbegin(); held != lists_.rend(); ++held) {
        if (*held == texts) {
            return &*held;
        }
    }
    return &lists_.emplace_back(texts);
}

// Lays out the columns that header() names and values() fills. Two meters, one calculated value
// and alarms give 1 + 2 * 9 = 19 meter columns, 3 for the value and 1 for the alarms, 23 in all.
Table::Table(std::vector<std::string> meters, std::vector<CalcColumn> calcs, std::vector<AlarmColumn> alarms)
    : meters_(std::move(meters)), calcs_(std::move(calcs)), alarms_(std::move(alarms)) {
    // A single meter keeps the bare names, so its columns match csv_header(); with more, each name
    // but the shared time is prefixed with the meter's.
    if (meters_.size() == 1) {
        for (std::string_view name : column_names) {
            columns_.emplace_back(name);
        }
    } else {
        columns_.emplace_back(column_names[0]);
        for (const std::string& meter : meters_) {
            for (std::size_t i = 1; i < std::size(column_names); ++i) {
                columns_.push_back(meter + "." + std::string(column_names[i]));
            }
        }
    }
    // Taken before the calculated columns are added: it counts the time and the meters' columns
    // only.
    meter_columns_ = columns_.size();
    for (const CalcColumn& calc : calcs_) {
        for (const char* column : {".value", ".unit", ".status"}) {
            columns_.push_back(calc.name + column);
        }
    }
    if (!alarms_.empty()) {
        columns_.emplace_back("alarms");
    }
}

// Empty without a value, so the column never holds a number that was not calculated.
std::string calc_number(const CalcValue& calc) {
    return calc.has_value() ? appa::watch::value_text(appa::watch::Value{calc.value, {}, calc.decimals})
                            : std::string();
}

// The value's text has two meanings: its unit while there is a value, the cause when there is
// none. Only the second belongs in the status column.
std::string calc_status(const CalcValue& calc) {
    if (calc.has_value()) {
        return std::string(status_text(Status::ok));
    }
    return calc.text != nullptr ? *calc.text : std::string();
}

std::string calc_text(const CalcValue& calc) {
    if (!calc.has_value()) {
        return calc_status(calc);
    }
    std::string text = calc_number(calc);
    if (calc.text != nullptr && !calc.text->empty()) {
        text += " " + *calc.text;
    }
    return text;
}

// Bit i of the round's alarms stands for the table's alarm i. With alarms A, B and C, bits 101
// give "A C"; bits beyond the table's alarms are ignored.
std::string raised_alarms(const Round& round, const Table& table) {
    std::string names;
    for (std::size_t i = 0; i < table.alarms().size(); ++i) {
        if ((round.alarms >> i) & 1u) {
            names += (names.empty() ? "" : " ") + table.alarms()[i].name;
        }
    }
    return names;
}

std::string Table::header() const {
    std::string line;
    for (const std::string& column : columns_) {
        if (!line.empty()) {
            line += ',';
        }
        line += csv_field(column);
    }
    return line + "\n";
}

// Gives the values in the order the constructor laid out the columns; a change to one must be made
// in the other. The round needs a row for each of the table's meters, or the columns after them
// shift.
std::vector<std::string> Table::values(const Round& round) const {
    std::vector<std::string> values;
    values.reserve(columns_.size());
    values.push_back(iso_time(round.time));
    for (const Row& row : round.rows) {
        std::vector<Field> fields = row_fields(row);
        // Starts at 1 because the time is written once, from the round, and not again for each
        // meter.
        for (std::size_t i = 1; i < fields.size(); ++i) {
            values.push_back(std::move(fields[i].value));
        }
    }
    for (std::size_t i = 0; i < calcs_.size(); ++i) {
        // A round with fewer values than the table still fills all three columns of each, so the
        // alarms column keeps its place.
        const CalcValue calc = i < round.calcs.size() ? round.calcs[i] : CalcValue{};
        values.push_back(calc_number(calc));
        values.push_back(calc.has_value() && calc.text != nullptr ? *calc.text : std::string());
        values.push_back(calc_status(calc));
    }
    if (!alarms_.empty()) {
        values.push_back(raised_alarms(round, *this));
    }
    return values;
}

std::string Table::row(const Round& round) const {
    std::string line;
    for (const std::string& value : values(round)) {
        // Works as a test for the first column because the time is never empty; later columns may
        // be and still get their comma.
        if (!line.empty()) {
            line += ',';
        }
        line += csv_field(value);
    }
    return line + "\n";
}

// Counts characters, not bytes: those of the form 10xxxxxx continue a character and are passed
// over, so "kΩ" is 3 bytes but 2 columns. Every character is taken as one column wide.
std::size_t text_columns(std::string_view utf8) {
    std::size_t count = 0;
    for (char c : utf8) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return count;
}

namespace {

// The first `columns` characters of `utf8`.
std::string first_columns(const std::string& utf8, std::size_t columns) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Stops at the first byte of the character after the last one wanted, so none is cut in
        // two: 3 columns of "1kΩ x" end before the space, at byte 4.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && seen++ == columns) {
            return utf8.substr(0, i);
        }
    }
    return utf8;
}

} // namespace

// The live line for one round, one part a meter and one a calculated value. A `width` of 0 means
// no limit, and a lone meter without calculated values is returned at its full length whatever the
// width.
std::string round_line(const Round& round, const Table& table, std::size_t width, Symbols symbols) {
    if (round.rows.size() == 1 && round.calcs.empty()) {
        return reading_line(round.rows.front(), symbols);
    }
    std::vector<std::string> parts;
    std::size_t total = 0;
    for (std::size_t i = 0; i < round.rows.size(); ++i) {
        std::string part = reading_line(round.rows[i], symbols);
        // The meter's name is needed only to tell several apart.
        if (round.rows.size() > 1) {
            part.insert(0, table.meters()[i] + " ");
        }
        parts.push_back(std::move(part));
        total += text_columns(parts.back());
    }
    for (std::size_t i = 0; i < round.calcs.size() && i < table.calcs().size(); ++i) {
        parts.push_back(table.calcs()[i].name + " " + calc_text(round.calcs[i]));
        total += text_columns(parts.back());
    }
    const std::string separator = " | ";
    const std::size_t separators = separator.size() * (parts.size() - 1);
    if (width != 0 && total + separators > width) {
        // Each meter gets an equal share, its value first, so that every meter stays in sight.
        const std::size_t share = width > separators ? (width - separators) / parts.size() : 1;
        for (std::string& part : parts) {
            if (text_columns(part) > share) {
                part = share > 1 ? first_columns(part, share - 1) + "…" : first_columns(part, share);
            }
        }
    }
    std::string line;
    for (const std::string& part : parts) {
        line += (line.empty() ? "" : separator) + part;
    }
    return line;
}

// Sorts each reading into a group of its function and shown unit, so that values in kΩ and MΩ are
// never compared or averaged. Bad answers are counted first, as rows without a reading carry them
// too.
void Summary::add(const Row& row) {
    count_bad_answers(row.bad_checksums, row.cut_short);
    if (!row.reading) {
        return;
    }
    ++readings_;
    const appa::DisplayedReading shown = appa::displayed(*row.reading, symbols_);
    const std::pair<std::string, std::string> key{shown.function, shown.main.unit};
    auto found =
        std::find_if(groups_.begin(), groups_.end(), [&](const auto& entry) { return entry.first == key; });
    if (found == groups_.end()) {
        found = groups_.insert(groups_.end(), {key, Group{}});
    }
    Group& group = found->second;
    ++group.readings;
    const std::optional<double> value = live_value(row);
    if (!value) {
        // Not dropped silently: text() lists these by what the display showed, such as OL or the
        // annotation.
        ++group.left_out[shown.main.overload ? std::string("OL") : annotation_of(shown)];
        return;
    }
    // The test for no values yet lets the first one set both ends. The display's text is kept with
    // the number, so the summary repeats the digits exactly as shown.
    if (group.values == 0 || *value < group.min) {
        group.min = *value;
        group.min_text = shown.main.value;
    }
    if (group.values == 0 || *value > group.max) {
        group.max = *value;
        group.max_text = shown.main.value;
    }
    // Readings of one unit may differ in range, and the mean is written with one digit more than
    // the finest of them: 1.20 and 1.3 give 1.250.
    group.decimals = std::max(group.decimals, row.reading->main.decimals);
    group.sum += *value;
    ++group.values;
}

void Summary::count_bad_answers(std::uint64_t bad_checksums, std::uint64_t cut_short) {
    // The rows carry running totals, not steps, so the largest is kept and not the sum: totals of
    // 1, 1 and 2 make 2 bad answers.
    bad_checksums_ = std::max(bad_checksums_, bad_checksums);
    cut_short_ = std::max(cut_short_, cut_short);
}

void Summary::add(const appa::Reading& reading) {
    Row row;
    row.reading = reading;
    add(row);
}

// One group goes on the first line, several get a line each below the total. Without any group the
// total stands alone.
std::string Summary::text() const {
    const auto plural = [](std::uint64_t n) {
        return std::to_string(n) + (n == 1 ? " reading" : " readings");
    };
    std::string text = plural(readings_);
    const auto describe = [&](const std::string& unit, const Group& group) {
        std::string text;
        // Also keeps the division for the mean from a count of zero.
        if (group.values == 0) {
            text = ": no live value";
        } else {
            char mean[64];
            std::snprintf(mean, sizeof mean, "%.*f", group.decimals + 1, group.sum / double(group.values));
            const std::string space = unit.empty() ? "" : " " + unit;
            text = ": min " + group.min_text + space + ", max " + group.max_text + space + ", mean " + mean +
                   space;
        }
        // What the display showed instead of a live value, so that the figures are not taken for all.
        std::string left_out;
        for (const auto& [shown, count] : group.left_out) {
            left_out += (left_out.empty() ? "" : ", ") + std::to_string(count) + " " + shown;
        }
        if (left_out.empty()) {
            return text;
        }
        return group.values == 0 ? text + " (" + left_out + ")" : text + "; left out: " + left_out;
    };
    // "Ω in kΩ": the function alone would head kΩ and MΩ readings alike.
    const auto heading = [](const std::pair<std::string, std::string>& key) {
        const auto& [function, unit] = key;
        // The unit is left out where the function already ends in it as a word of its own: "AC V"
        // in V stays "AC V", while "Ω" in kΩ becomes "Ω in kΩ". The size check keeps the start
        // position of the comparison from going below zero.
        const bool named =
            unit.empty() || function == unit ||
            (function.size() > unit.size() &&
             function.compare(function.size() - unit.size() - 1, std::string::npos, " " + unit) == 0);
        return named ? function : function + " in " + unit;
    };
    if (groups_.size() == 1) {
        const auto& [key, group] = *groups_.begin();
        text += " (" + heading(key) + ")" + describe(key.second, group) + "\n";
    } else {
        text += "\n";
        for (const auto& [key, group] : groups_) {
            text += "  " + heading(key) + ", " + plural(group.readings) + describe(key.second, group) + "\n";
        }
    }
    if (const std::uint64_t bad = bad_checksums_ + cut_short_; bad > 0) {
        text += std::to_string(bad) + (bad == 1 ? " bad answer: " : " bad answers: ") +
                std::to_string(bad_checksums_) + " with a bad checksum, " + std::to_string(cut_short_) +
                " cut short\n";
    }
    if (written_) {
        text += plural(*written_) + " written: then the CSV file could not be written\n";
    }
    return text;
}

} // namespace appa_log
