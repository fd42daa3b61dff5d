/*
 * Reads the simulator's answer files line by line into readings or raw frames. One loader handles
 * files, blank lines and line numbers, and takes the line parser as an argument. Field helpers
 * report bad text as LineError without knowing where it stood; the loader adds path and line
 * number and rethrows it as UsageError. Script fields are read in order because the function
 * decides which range labels are valid, and the range supplies defaults for what follows.
 */
#include "script.h"

#include "appa/hex.h"
#include "appa/tables.h"
#include "options.h"

#include <charconv>
#include <fstream>

namespace appa_sim {
namespace {

// Returns a view into the caller's text, which must outlive it. Dropping '\r' lets files with
// Windows line ends work.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string_view strip_comment(std::string_view line) {
    return trim(line.substr(0, line.find('#')));
}

// Empty fields are kept, since position gives a field its meaning: "1234; ; ; Max" yields four
// fields, two of them empty. Empty text yields one empty field.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto at = text.find(separator);
        fields.push_back(trim(text.substr(0, at)));
        if (at == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(at + 1);
    }
}

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// Takes decimal or 0x hex with an optional minus in front, so "-0x800000" is -8388608. The whole
// text must be used up: "1.5" and a bare "0x" give nothing, as does a value too large for long.
std::optional<long> to_integer(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars accepts a minus of its own, so a second one is refused here; otherwise "--1"
    // would read as 1.
    if (text.empty() || text.front() == '-' || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

long integer_field(std::string_view what, std::string_view text, long min, long max) {
    const auto value = to_integer(text);
    if (!value || *value < min || *value > max) {
        throw LineError(std::string(what) + " " + quoted(text) + " is not a number from " +
                        std::to_string(min) + " to " + std::to_string(max));
    }
    return *value;
}

// The maximum must not exceed 255, or the cast would drop bits.
std::uint8_t code_field(std::string_view what, std::string_view text, long max) {
    return static_cast<std::uint8_t>(integer_field(what, text, 0, max));
}

// Tries the mode names first, then codes such as "Function 3/2" or plain "3/2". Codes missing from
// the table are still stored in the reading; the result is then null, and range_field and the
// defaults have to cope with that.
const appa::FunctionInfo* function_field(std::string_view text, appa::Reading& reading) {
    for (const auto& info : appa::functions()) {
        if (info.name == text) {
            reading.rotor = info.rotor;
            reading.blue = info.blue;
            return &info;
        }
    }
    std::string_view codes = text;
    if (codes.starts_with("Function ")) {
        codes.remove_prefix(9);
    }
    const auto slash = codes.find('/');
    // Only the part before the slash is tested here, to tell codes from a misspelt mode. Limits
    // are left to code_field, so "256/0" is reported as a bad rotor code.
    if (slash == std::string_view::npos || !to_integer(codes.substr(0, slash))) {
        throw LineError("function " + quoted(text) +
                        " is neither a mode such as 'DC V' nor rotor/blue codes");
    }
    reading.rotor = code_field("rotor code", codes.substr(0, slash), 255);
    reading.blue = code_field("blue code", codes.substr(slash + 1), 255);
    return appa::find_function(reading.rotor, reading.blue);
}

// Labels are tried before codes, and only for a known function. Null means the range code is
// stored but its scale is unknown, so no decimals, unit or full scale can be taken from it.
const appa::RangeInfo* range_field(std::string_view text, const appa::FunctionInfo* function,
                                   appa::Reading& reading) {
    if (function != nullptr) {
        for (std::size_t code = 0; code < function->ranges.size(); ++code) {
            if (function->ranges[code].label == text) {
                reading.range = static_cast<std::uint8_t>(code);
                return &function->ranges[code];
            }
        }
    }
    std::string_view code = text;
    if (code.starts_with("range ")) {
        code.remove_prefix(6);
    }
    // Text that is no number gets an error listing the function's labels; a number outside 0 to
    // 127 gets the plain range message from code_field.
    if (!to_integer(code)) {
        std::string known;
        for (const auto& range :
             function != nullptr ? function->ranges : std::span<const appa::RangeInfo>()) {
            known += (known.empty() ? "" : ", ") + std::string(range.label);
        }
        throw LineError("range " + quoted(text) + " is not a range of this function" +
                        (known.empty() ? std::string("; give its code") : " (" + known + ") nor a code"));
    }
    reading.range = code_field("range code", code, 127);
    // A code past the end of the table is allowed, for instance range 9 of DC V, which has four
    // ranges.
    return function != nullptr && reading.range < function->ranges.size() ? &function->ranges[reading.range]
                                                                          : nullptr;
}

std::uint8_t unit_field(std::string_view text) {
    if (text == "-") {
        return appa::unit_none;
    }
    // Compares with the text of each code from 1 to 31; the lowest matching code wins. Code 0 is
    // written "-".
    for (int code = 1; code < 32; ++code) {
        if (appa::unit_text(static_cast<std::uint8_t>(code)) == text) {
            return static_cast<std::uint8_t>(code);
        }
    }
    if (!to_integer(text)) {
        throw LineError("unit " + quoted(text) +
                        " is not a unit such as 'mV', 'kOhm', 'degC', '-', nor a code");
    }
    return code_field("unit code", text, 31);
}

std::uint8_t content_field(std::string_view text) {
    if (text == "-") {
        return appa::content_none;
    }
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int code = 1; code < 256; ++code) {
        if (appa::content_text(static_cast<std::uint8_t>(code)) == text) {
            return static_cast<std::uint8_t>(code);
        }
    }
    if (!to_integer(text)) {
        throw LineError("content " + quoted(text) +
                        " is not a content such as 'Reading', 'Frequency', 'Max', '-', nor a code");
    }
    return code_field("content code", text, 255);
}

// The limits are those of a signed 24-bit number, -8388608 to 8388607.
std::int32_t count_field(std::string_view what, std::string_view text) {
    return static_cast<std::int32_t>(integer_field(what, text, -0x800000, 0x7FFFFF));
}

template <typename Parse>
std::vector<std::invoke_result_t<Parse, std::string_view>> load(const std::string& path, Parse parse) {
    std::ifstream file(path);
    if (!file) {
        throw UsageError(path + ": cannot be read");
    }
    std::vector<std::invoke_result_t<Parse, std::string_view>> items;
    std::string line;
    // Counts skipped lines too, so the number in an error matches what an editor shows.
    for (int number = 1; std::getline(file, line); ++number) {
        if (strip_comment(line).empty()) {
            continue;
        }
        try {
            // The parser gets the raw line, comment included, and has to remove the comment
            // itself.
            items.push_back(parse(line));
        } catch (const LineError& error) {
            throw UsageError(path + ":" + std::to_string(number) + ": " + error.what());
        }
    }
    // The sources step through the items modulo their number, so an empty list must not reach
    // them.
    if (items.empty()) {
        throw UsageError(path + ": holds nothing to answer with");
    }
    return items;
}

} // namespace

appa::Reading parse_reading(std::string_view line) {
    const auto fields = split(strip_comment(line), ';');
    if (fields.size() < 4 || fields.size() > 11) {
        throw LineError("expected 4 to 11 fields separated by ';' "
                        "(function; range; auto|manual; count; decimals; unit; content; sub ...), found " +
                        std::to_string(fields.size()));
    }
    // A field left blank counts as missing, so a later one can be set while this one keeps its
    // default.
    const auto given = [&](std::size_t index) { return index < fields.size() && !fields[index].empty(); };

    appa::Reading reading;
    const appa::FunctionInfo* function = function_field(fields[0], reading);
    const appa::RangeInfo* range = range_field(fields[1], function, reading);
    if (fields[2] == "manual") {
        reading.manual = true;
    } else if (fields[2] != "auto") {
        throw LineError("expected 'auto' or 'manual', found " + quoted(fields[2]));
    }

    // Has to be settled before the count, because OL is computed from these decimals.
    reading.main.decimals = given(4)           ? code_field("decimals", fields[4], 7)
                            : range != nullptr ? range->decimals
                                               : 0;
    if (fields[3] == "OL") {
        if (range == nullptr) {
            throw LineError("OL needs a range whose full scale is known");
        }
        // OL stands for the range's full scale at the chosen decimals: 400 uF with 2 decimals
        // gives 40000, 20 MOhm with its own 3 gives 20000.
        reading.main.count = static_cast<std::int32_t>(appa::full_scale_count(*range, reading.main.decimals));
    } else {
        reading.main.count = count_field("count", fields[3]);
    }
    reading.main.unit = given(5) ? unit_field(fields[5]) : range != nullptr ? range->unit : appa::unit_none;
    reading.main.content = given(6) ? content_field(fields[6]) : appa::content_reading;

    // The sub count switches the sub display on. Without it, any other sub field is an error
    // rather than being dropped silently.
    if (given(7)) {
        reading.sub.count = count_field("sub count", fields[7]);
        reading.sub.decimals = given(8) ? code_field("sub decimals", fields[8], 7) : 0;
        reading.sub.unit = given(9) ? unit_field(fields[9]) : appa::unit_none;
        reading.sub.content = given(10) ? content_field(fields[10]) : appa::content_reading;
    } else if (given(8) || given(9) || given(10)) {
        throw LineError("the sub display needs its count");
    }
    return reading;
}

std::vector<std::uint8_t> parse_frame(std::string_view line) {
    try {
        return appa::parse_hex(line);
    } catch (const std::invalid_argument& error) {
        // load() catches only LineError, so the hex parser's exception is converted to get its
        // line number.
        throw LineError(error.what());
    }
}

std::vector<appa::Reading> load_script(const std::string& path) {
    return load(path, parse_reading);
}

std::vector<std::vector<std::uint8_t>> load_frames(const std::string& path) {
    return load(path, parse_frame);
}

} // namespace appa_sim
