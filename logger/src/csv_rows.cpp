/*
 * Turns lines of the logged CSV back into rounds. A line is cut into fields; the first gives the
 * time, each block of nine fields gives one meter's row, and calculated values and raised alarms
 * come from the columns behind the meters. A block's words are turned back into codes by searching
 * the appa tables for the entry that writes the same text, and the outcome is cached under those
 * words. A time, status, reading or calculated number that does not parse makes the whole line
 * come back as nothing. The reader counts readings as it goes, so lines have to be given in the
 * file's order.
 */
#include "csv_rows.h"

#include "appa/tables.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <limits>

namespace appa_log {
namespace {

// A meter's columns after the time, in row_fields()'s order.
namespace column {
// The last entry, count, equals the columns of one meter, 9, and serves as the stride between
// meters: the second meter's function is field 1 + 1 * 9 = 10.
enum Column { function, value, unit, range, sub_function, sub_value, sub_unit, status, annotation, count };
}

// Takes exactly `count` digits, so a sign or a space fails. After a failure `into` may hold the
// digits before the bad one; use it only when the result is true.
bool digits_at(std::string_view text, std::size_t at, std::size_t count, int& into) {
    into = 0;
    if (at + count > text.size()) {
        return false;
    }
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        into = into * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar.
std::int64_t days_from_civil(int year, int month, int day) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last.
    year -= month <= 2;
    // An era is 400 years. Subtracting 399 first makes the division round down for negative years:
    // -1 gives era -1, not 0.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int of_era = year - era * 400;
    // The day counted from 1 March: 1 March gives 2 / 5 = 0 and 1 April gives (153 + 2) / 5 = 31.
    const int of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    // 1970-01-01 becomes day 306 of year 369 in era 4: 4 * 146097 + 135080 - 719468 = 0.
    return std::int64_t(era) * 146097 + of_cycle - 719468;
}

// "-12.003" as the count -12003 and 3 decimals; false for anything else.
bool read_digits(std::string_view text, std::int32_t& count, std::uint8_t& decimals) {
    std::int64_t whole = 0;
    std::size_t at = text.starts_with('-') ? 1 : 0;
    // -1 means that no point has been seen. In "-12.003" the point sets it to 0 and the three
    // digits after it raise it to 3.
    int places = -1;
    bool any = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.' && places < 0) {
            places = 0;
        } else if (c >= '0' && c <= '9') {
            whole = whole * 10 + (c - '0');
            any = true;
            places += places >= 0;
            // Tested after each digit, so the 64-bit number cannot overflow however long the text
            // is, and its negative fits 32 bits too.
            if (whole > std::numeric_limits<std::int32_t>::max()) {
                return false;
            }
        } else {
            return false;
        }
    }
    // Refuses texts without a digit ("-", ".") and those that end in the point ("12."), while ".5"
    // passes as count 5 with 1 decimal.
    if (!any || places == 0 || places > 0xFF) {
        return false;
    }
    count = static_cast<std::int32_t>(text.starts_with('-') ? -whole : whole);
    decimals = static_cast<std::uint8_t>(places < 0 ? 0 : places);
    return true;
}

// "Function 30/5" (with `between` '/') or "range 3" (with '\0', and no second code): a code's number as
// displayed() writes one the tables do not know, up to 255.
bool read_codes(std::string_view text, std::string_view before, char between, unsigned& first, unsigned& second) {
    if (!text.starts_with(before)) {
        return false;
    }
    text.remove_prefix(before.size());
    // Without a separator the split lies at the end of the text, so the first number takes the
    // whole rest and `second` is left untouched.
    const std::size_t split = between == '\0' ? text.size() : text.find(between);
    if (split == std::string_view::npos) {
        return false;
    }
    const auto number = [](std::string_view digits, unsigned& into) {
        // Three digits at most keep the number small, and from_chars has to use them up: "30/5"
        // gives 30 and 5, while "30/", "30/x" and "256/0" fail.
        return !digits.empty() && digits.size() <= 3 &&
               std::from_chars(digits.data(), digits.data() + digits.size(), into).ptr == digits.data() + digits.size() &&
               into <= 0xFF;
    };
    return number(text.substr(0, split), first) && (between == '\0' || number(text.substr(split + 1), second));
}

// Compares the text with what each of the 256 codes writes, so the lowest code wins where two
// write the same. A text the table lacks may still carry its code in hexadecimal.
std::optional<std::uint8_t> content_code(std::string_view text) {
    for (unsigned code = 0; code <= 0xFF; ++code) {
        const std::optional<std::string_view> known = appa::content_text(static_cast<std::uint8_t>(code));
        if (known && *known == text) {
            return static_cast<std::uint8_t>(code);
        }
    }
    unsigned code = 0;
    // Exactly two hexadecimal digits must follow the ten characters of the prefix: "Content 0x1F"
    // gives 31. The size test comes before the pointers are formed, which keeps them inside the
    // text.
    if (text.starts_with("Content 0x") && text.size() == 12 &&
        std::from_chars(text.data() + 10, text.data() + 12, code, 16).ptr == text.data() + 12) {
        return static_cast<std::uint8_t>(code);
    }
    return std::nullopt;
}

// The code of a unit's text, the range's own first where several codes write the same.
std::optional<std::uint8_t> unit_code(std::string_view text, const appa::RangeInfo* range) {
    if (text.empty()) {
        return appa::unit_none;
    }
    if (range != nullptr && appa::unit_text(range->unit) == text) {
        return range->unit;
    }
    for (unsigned code = 1; code < 32; ++code) {
        if (appa::unit_text(static_cast<std::uint8_t>(code)) == text) {
            return static_cast<std::uint8_t>(code);
        }
    }
    return std::nullopt;
}

// Nothing for a word that is not in status_words(); read() then refuses the line.
std::optional<Status> status_of(std::string_view text) {
    for (const StatusWord& word : status_words()) {
        if (word.word == text) {
            return word.status;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::chrono::system_clock::time_point> read_iso_time(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0, offset_hours = 0,
        offset_minutes = 0;
    // The length is tested first, which keeps the fixed positions after it inside the text. The
    // separators are checked one by one because digits_at() looks at the digits alone.
    if (text.size() != 29 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.' || (text[23] != '+' && text[23] != '-') || text[26] != ':' ||
        !digits_at(text, 0, 4, year) || !digits_at(text, 5, 2, month) || !digits_at(text, 8, 2, day) ||
        !digits_at(text, 11, 2, hour) || !digits_at(text, 14, 2, minute) || !digits_at(text, 17, 2, second) ||
        !digits_at(text, 20, 3, millis) || !digits_at(text, 24, 2, offset_hours) ||
        !digits_at(text, 27, 2, offset_minutes) || month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    // The offset is what local time is ahead of UTC, so it is subtracted below: 14:05 at +01:00 is
    // 13:05 UTC.
    const std::int64_t offset = (text[23] == '-' ? -1 : 1) * (offset_hours * 3600 + offset_minutes * 60);
    const std::int64_t seconds =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::milliseconds(seconds * 1000 + millis)));
}

// Writes over the strings already in `fields`, which keeps their memory from line to line. After
// false, `fields` may still mix this line's fields with those of the line before.
bool split_csv_line(std::string_view line, std::vector<std::string>& fields) {
    std::size_t used = 0;
    std::size_t at = 0;
    while (true) {
        if (used == fields.size()) {
            fields.emplace_back();
        }
        // Taken only after the vector has grown, since growing can move the strings.
        std::string& field = fields[used++];
        field.clear();
        if (at < line.size() && line[at] == '"') {
            ++at;
            while (true) {
                const std::size_t quote = line.find('"', at);
                if (quote == std::string_view::npos) {
                    return false;
                }
                field.append(line, at, quote - at);
                at = quote + 1;
                // A doubled quote inside a quoted field stands for one quote and the field goes
                // on; a single one closes it. So "say ""hi""" reads as say "hi".
                if (at < line.size() && line[at] == '"') {
                    field += '"';
                    ++at;
                    continue;
                }
                break;
            }
            // Only a comma or the end of the line may follow the closing quote; "a"b is refused.
            if (at < line.size() && line[at] != ',') {
                return false;
            }
        } else {
            const std::size_t comma = line.find(',', at);
            const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
            field.assign(line, at, end - at);
            at = end;
        }
        // A comma at the very end does not stop here: `at` moves past it and the next pass adds an
        // empty field, so "a," gives two.
        if (at >= line.size()) {
            break;
        }
        ++at; // the comma
    }
    // Drops fields left over from a longer line, since read() compares the number of fields with
    // the table's columns.
    fields.resize(used);
    return true;
}

// Keeps references to the table and the texts, so both have to outlive the reader. The readings
// are counted from zero for each meter the table has now.
RowReader::RowReader(const Table& table, Texts& texts, std::size_t trailing)
    : table_(table), texts_(texts), trailing_(trailing), readings_(table.meters().size()) {
}

// Works out the codes behind a block's words, without its digits. `known` turns true only at the
// end, so each early return yields a shape that reading_of() refuses.
RowReader::Shape RowReader::shape_of(const std::string* fields) {
    Shape shape;
    appa::Reading& reading = shape.reading;
    const appa::FunctionInfo* info = nullptr;
    for (const appa::FunctionInfo& each : appa::functions()) {
        if (each.name == fields[column::function]) {
            info = &each;
        }
    }
    unsigned rotor = 0, blue = 0;
    if (info != nullptr) {
        rotor = info->rotor;
        blue = info->blue;
    } else if (!read_codes(fields[column::function], "Function ", '/', rotor, blue) || blue > 0xFF) {
        return shape;
    }
    reading.rotor = static_cast<std::uint8_t>(rotor);
    reading.blue = static_cast<std::uint8_t>(blue);
    std::string_view range_text = fields[column::range];
    // The suffix has to come off before the label is looked up: "range 3 manual" sets manual and
    // leaves "range 3".
    for (const std::string_view suffix : {" manual", " auto"}) {
        if (range_text.ends_with(suffix)) {
            reading.manual = suffix == " manual";
            range_text.remove_suffix(suffix.size());
            break;
        }
    }
    bool range_found = false;
    // Ranges are looked up by function, so rotor and blue must be set by now. The first code whose
    // label matches wins.
    for (unsigned code = 0; code < 128 && !range_found; ++code) {
        const appa::RangeInfo* known = appa::find_range(reading.rotor, reading.blue, static_cast<std::uint8_t>(code));
        if (known != nullptr && known->label == range_text) {
            reading.range = static_cast<std::uint8_t>(code);
            shape.range = known;
            range_found = true;
        }
    }
    unsigned code = 0, none = 0;
    // A range known by its number alone leaves shape.range null, so an overload in it gets no
    // full-scale count later.
    if (!range_found && read_codes(range_text, "range ", '\0', code, none) && code < 128) {
        reading.range = static_cast<std::uint8_t>(code);
        range_found = true;
    }
    const std::optional<std::uint8_t> main_unit = unit_code(fields[column::unit], shape.range);
    const std::optional<std::uint8_t> sub_unit_code = unit_code(fields[column::sub_unit], nullptr);
    // An empty annotation stands for a plain reading, and an empty sub function below for a sub
    // display without content.
    std::optional<std::uint8_t> main_content = appa::content_reading;
    if (!fields[column::annotation].empty()) {
        main_content = content_code(fields[column::annotation]);
    }
    std::optional<std::uint8_t> sub_content = appa::content_none;
    if (!fields[column::sub_function].empty()) {
        sub_content = content_code(fields[column::sub_function]);
    }
    if (!range_found || !main_unit || !sub_unit_code || !main_content || !sub_content) {
        return shape;
    }
    reading.main.unit = *main_unit;
    reading.main.content = *main_content;
    reading.sub.unit = *sub_unit_code;
    reading.sub.content = *sub_content;
    shape.known = true;
    return shape;
}

std::optional<appa::Reading> RowReader::reading_of(const std::string* fields) {
    // The key joins the six texts that settle the codes. Value, sub value and status stay out:
    // they change from row to row and would defeat the cache.
    key_.clear();
    for (const column::Column at : {column::function, column::unit, column::range, column::sub_function, column::sub_unit,
                                    column::annotation}) {
        key_ += fields[at];
        // The separator keeps neighbouring texts apart; without it "ab" with "c" and "a" with "bc"
        // would make the same key.
        key_ += '\x1F';
    }
    auto found = std::find_if(shapes_.rbegin(), shapes_.rend(), [&](const auto& known) { return known.first == key_; });
    if (found == shapes_.rend()) {
        shapes_.emplace_back(key_, shape_of(fields));
        // The iterator is taken anew because adding an entry may have moved the others. Unknown
        // shapes are cached as well, so a bad combination is searched for once.
        found = shapes_.rbegin();
    }
    const Shape& shape = found->second;
    if (!shape.known) {
        return std::nullopt;
    }
    // A copy, so that this row's digits do not get into the cached shape.
    appa::Reading reading = shape.reading;
    const bool overload = fields[column::status] == status_text(Status::overload);
    if (!fields[column::value].empty()) {
        if (!read_digits(fields[column::value], reading.main.count, reading.main.decimals)) {
            return std::nullopt;
        }
    } else if (overload && shape.range != nullptr) {
        // The meter shows OL at its range's full scale.
        reading.main.decimals = shape.range->decimals;
        reading.main.count = static_cast<std::int32_t>(appa::full_scale_count(*shape.range, reading.main.decimals));
    }
    if (!fields[column::sub_value].empty() &&
        !read_digits(fields[column::sub_value], reading.sub.count, reading.sub.decimals)) {
        return std::nullopt;
    }
    return reading;
}

std::optional<Round> RowReader::read(std::string_view line) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    const std::size_t meters = table_.meters().size();
    // The exact number of columns is what keeps the field indexes further down within bounds.
    if (!split_csv_line(line, fields_) || fields_.size() != table_.columns().size() + trailing_) {
        return std::nullopt;
    }
    // The table's header line ends here, as its first field is no time.
    const std::optional<std::chrono::system_clock::time_point> time = read_iso_time(fields_[0]);
    if (!time) {
        return std::nullopt;
    }
    Round round;
    round.time = *time;
    round.rows.resize(meters);
    for (std::size_t meter = 0; meter < meters; ++meter) {
        const std::string* fields = &fields_[1 + meter * column::count];
        Row& row = round.rows[meter];
        row.time = round.time;
        const std::optional<Status> logged = status_of(fields[column::status]);
        if (!logged) {
            return std::nullopt;
        }
        row.status = *logged;
        // An empty function column marks a row without a reading; its count of readings then
        // repeats the one reached so far.
        if (!fields[column::function].empty()) {
            row.reading = reading_of(fields);
            if (!row.reading) {
                return std::nullopt;
            }
            ++readings_[meter];
        }
        row.readings = readings_[meter];
    }
    std::size_t at = table_.meter_columns();
    if (!table_.calcs().empty()) {
        std::vector<CalcValue> calcs;
        // Each calculated value takes three columns. With a number, the text comes from the
        // second; without one, from the third.
        for (std::size_t i = 0; i < table_.calcs().size(); ++i, at += 3) {
            const std::string& number = fields_[at];
            CalcValue calc;
            if (number.empty()) {
                calc.value = std::nan("");
                calc.text = texts_.find(fields_[at + 2]);
            } else {
                const char* end = number.data() + number.size();
                if (std::from_chars(number.data(), end, calc.value).ptr != end) {
                    return std::nullopt;
                }
                const std::size_t point = number.find('.');
                const bool exponent = number.find_first_of("eE") != std::string::npos;
                // "12.50" has its point at 2 of 5 characters and so 2 decimals, "42" has none, and
                // a number with an exponent is marked as exact.
                calc.decimals = exponent ? appa::watch::exact
                                         : point == std::string::npos ? 0 : int(number.size() - point - 1);
                calc.text = texts_.find(fields_[at + 1]);
            }
            calcs.push_back(calc);
        }
        round.calcs = CalcValues(calcs, texts_);
    }
    if (!table_.alarms().empty()) {
        std::string_view names = fields_[at];
        while (!names.empty()) {
            const std::size_t space = names.find(' ');
            const std::string_view name = names.substr(0, space);
            for (std::size_t i = 0; i < table_.alarms().size(); ++i) {
                if (table_.alarms()[i].name == name) {
                    // Bit i stands for the table's alarm i: if the first and third are named, the
                    // mask is 1 | 4 = 5. A name the table lacks sets no bit.
                    round.alarms |= std::uint16_t(1u << i);
                }
            }
            names = space == std::string_view::npos ? std::string_view() : names.substr(space + 1);
        }
    }
    return round;
}

} // namespace appa_log
