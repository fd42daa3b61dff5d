/*
 * Holds the meter's code tables and the lookups on them: units, display contents, and functions
 * with their measuring ranges. A rotor and blue code pair selects a function, and the range code
 * is then a position in that function's range list, so the order of the entries is part of the
 * protocol. The tables are constant and live as long as the program, which lets the lookups hand
 * out pointers and views into them. Unknown codes give null, no value, an empty text or zero
 * rather than an exception.
 */
#include "appa/tables.h"

#include "appa/units.h"

#include <array>

namespace appa {
namespace {

// These values are positions in unit_codes below, so the two have to stay in step; they cover the
// units that the range tables use.
enum Unit : std::uint8_t {
    volt = 0x01,
    millivolt = 0x02,
    ampere = 0x03,
    milliampere = 0x04,
    nanofarad = 0x07,
    microfarad = 0x08,
    millifarad = 0x09,
    ohm = 0x0A,
    kiloohm = 0x0B,
    megaohm = 0x0C,
    gigaohm = 0x0D,
    hertz = 0x0F,
    kilohertz = 0x10,
    megahertz = 0x11,
    celsius = 0x12,
    fahrenheit = 0x13,
};

// A display unit: its text, its base unit and the power of ten from one to the other (-3 for mV, 3
// for kOhm).
struct UnitCode {
    std::string_view text;
    std::string_view base;
    int power;
};

// Codes 0x17 to 0x1D repeat earlier units; what sets them apart on the meter is unknown.
constexpr std::array<UnitCode, 30> unit_codes{{
    {"", "", 0},       {"V", "V", 0},      {"mV", "V", -3},    {"A", "A", 0},       {"mA", "A", -3},
    {"dB", "dB", 0},   {"dBm", "dBm", 0},  {"nF", "F", -9},    {"uF", "F", -6},     {"mF", "F", -3},
    {"Ohm", "Ohm", 0}, {"kOhm", "Ohm", 3}, {"MOhm", "Ohm", 6}, {"GOhm", "Ohm", 9},  {"%", "%", 0},
    {"Hz", "Hz", 0},   {"kHz", "Hz", 3},   {"MHz", "Hz", 6},   {"degC", "degC", 0}, {"degF", "degF", 0},
    {"s", "s", 0},     {"ms", "s", -3},    {"ns", "s", -9},    {"V", "V", 0},       {"mV", "V", -3},
    {"A", "A", 0},     {"mA", "A", -3},    {"Ohm", "Ohm", 0},  {"kOhm", "Ohm", 3},  {"MOhm", "Ohm", 6},
}};

// Runs at compile time, so a unit added with a base that find_base_unit does not know stops the
// build. An empty base, as for code 0, is allowed.
constexpr bool bases_known() {
    for (const UnitCode& code : unit_codes) {
        if (!code.base.empty() && find_base_unit(code.base) == nullptr) {
            return false;
        }
    }
    return true;
}
static_assert(bases_known(), "every display unit comes to a unit of appa/units.h");

struct ContentName {
    std::uint8_t code;
    std::string_view text;
};

// The codes have gaps, so the table is searched rather than indexed. Code 0 is listed with an
// empty text: that is a known content, unlike a code that is absent.
constexpr std::array content_names{
    ContentName{0x00, ""},         ContentName{0x01, "Reading"}, ContentName{0x02, "Frequency"},
    ContentName{0x03, "Period"},   ContentName{0x04, "Duty"},    ContentName{0x08, "Stamp"},
    ContentName{0x09, "Store"},    ContentName{0x0A, "Recall"},  ContentName{0x0C, "Auto Hold"},
    ContentName{0x0D, "Max"},      ContentName{0x0E, "Min"},     ContentName{0x10, "Peak Max"},
    ContentName{0x11, "Peak Min"}, ContentName{0x17, "Delta"},   ContentName{0x19, "Ref"},
    ContentName{0x1A, "dBm"},      ContentName{0x1B, "dB"},      ContentName{0x25, "Avg"},
    ContentName{0x26, "ProbE"},    ContentName{0x27, "Er"},      ContentName{0x28, "FUSE"},
    ContentName{0x29, "PAUS"},     ContentName{0x30, "FULL"},    ContentName{0x31, "EPEr"},
    ContentName{0x32, "EEPROM"},
};

// AC V code 3 is 750 V by two of three sources (the third says 1000 V). The decimals of 200 MOhm
// and 2 GOhm are unconfirmed; these follow the 20000-count pattern of the other ranges.
constexpr std::array ac_volt_ranges{
    RangeInfo{"2 V", volt, 4, 2},
    RangeInfo{"20 V", volt, 3, 20},
    RangeInfo{"200 V", volt, 2, 200},
    RangeInfo{"750 V", volt, 1, 750},
};
// Each entry gives the label, unit, usual decimals and full scale in that unit. Range code 1 is 20
// V with three decimals, so full scale is 20 * 1000 = 20000 counts; the 1000 V range ends at
// 10000.
constexpr std::array dc_volt_ranges{
    RangeInfo{"2 V", volt, 4, 2},
    RangeInfo{"20 V", volt, 3, 20},
    RangeInfo{"200 V", volt, 2, 200},
    RangeInfo{"1000 V", volt, 1, 1000},
};
constexpr std::array millivolt_ranges{
    RangeInfo{"20 mV", millivolt, 3, 20},
    RangeInfo{"200 mV", millivolt, 2, 200},
};
constexpr std::array ohm_ranges{
    RangeInfo{"200 Ohm", ohm, 2, 200},      RangeInfo{"2 kOhm", kiloohm, 4, 2},
    RangeInfo{"20 kOhm", kiloohm, 3, 20},   RangeInfo{"200 kOhm", kiloohm, 2, 200},
    RangeInfo{"2 MOhm", megaohm, 4, 2},     RangeInfo{"20 MOhm", megaohm, 3, 20},
    RangeInfo{"200 MOhm", megaohm, 2, 200}, RangeInfo{"2 GOhm", gigaohm, 4, 2},
};
// Starts at 2 kOhm, so range code 0 means 2 kOhm here but 200 Ohm in ohm_ranges; sharing one list
// would shift every range.
constexpr std::array low_ohm_ranges{
    RangeInfo{"2 kOhm", kiloohm, 4, 2},     RangeInfo{"20 kOhm", kiloohm, 3, 20},
    RangeInfo{"200 kOhm", kiloohm, 2, 200}, RangeInfo{"2 MOhm", megaohm, 4, 2},
    RangeInfo{"20 MOhm", megaohm, 3, 20},   RangeInfo{"200 MOhm", megaohm, 2, 200},
    RangeInfo{"2 GOhm", gigaohm, 4, 2},
};
// Three decimals instead of the four of the other 2 V ranges, so full scale is 2000 counts.
constexpr std::array diode_ranges{RangeInfo{"2 V", volt, 3, 2}};
constexpr std::array continuity_ranges{RangeInfo{"200 Ohm", ohm, 1, 200}};
constexpr std::array milliampere_ranges{
    RangeInfo{"20 mA", milliampere, 3, 20},
    RangeInfo{"200 mA", milliampere, 2, 200},
};
constexpr std::array ampere_ranges{
    RangeInfo{"2 A", ampere, 4, 2},
    RangeInfo{"10 A", ampere, 3, 10},
};
// All of these ranges come to 4000 counts, as 4 * 1000, 40 * 100 or 400 * 10.
constexpr std::array capacitance_ranges{
    RangeInfo{"4 nF", nanofarad, 3, 4},     RangeInfo{"40 nF", nanofarad, 2, 40},
    RangeInfo{"400 nF", nanofarad, 1, 400}, RangeInfo{"4 uF", microfarad, 3, 4},
    RangeInfo{"40 uF", microfarad, 2, 40},  RangeInfo{"400 uF", microfarad, 1, 400},
    RangeInfo{"4 mF", millifarad, 3, 4},    RangeInfo{"40 mF", millifarad, 2, 40},
};
// The top range has four decimals on 1 MHz, so it ends at 10000 counts where the others reach
// 20000.
constexpr std::array frequency_ranges{
    RangeInfo{"20 Hz", hertz, 3, 20},        RangeInfo{"200 Hz", hertz, 2, 200},
    RangeInfo{"2 kHz", kilohertz, 4, 2},     RangeInfo{"20 kHz", kilohertz, 3, 20},
    RangeInfo{"200 kHz", kilohertz, 2, 200}, RangeInfo{"1 MHz", megahertz, 4, 1},
};
// The upper range has no decimal: 400.0 is 4000 counts, but 1200 is just 1200 counts.
constexpr std::array celsius_ranges{
    RangeInfo{"400 degC", celsius, 1, 400},
    RangeInfo{"1200 degC", celsius, 0, 1200},
};
constexpr std::array fahrenheit_ranges{
    RangeInfo{"400 degF", fahrenheit, 1, 400},
    RangeInfo{"2192 degF", fahrenheit, 0, 2192},
};

// Each rotor and blue pair has to be unique, because the lookup returns the first match. The AC+DC
// functions share range lists with others; AC+DC V takes the AC list and so tops out at 750 V.
constexpr std::array function_table{
    FunctionInfo{Function::ac_v, 0x01, 0x00, "AC V", ac_volt_ranges},
    FunctionInfo{Function::dc_v, 0x01, 0x01, "DC V", dc_volt_ranges},
    FunctionInfo{Function::ac_dc_v, 0x01, 0x02, "AC+DC V", ac_volt_ranges},
    FunctionInfo{Function::ac_mv, 0x02, 0x00, "AC mV", millivolt_ranges},
    FunctionInfo{Function::dc_mv, 0x02, 0x01, "DC mV", millivolt_ranges},
    FunctionInfo{Function::ac_dc_mv, 0x02, 0x02, "AC+DC mV", millivolt_ranges},
    FunctionInfo{Function::ohm, 0x03, 0x00, "Ohm", ohm_ranges},
    FunctionInfo{Function::low_ohm, 0x03, 0x01, "Low Ohm", low_ohm_ranges},
    FunctionInfo{Function::diode, 0x04, 0x00, "Diode", diode_ranges},
    FunctionInfo{Function::continuity, 0x04, 0x01, "Continuity", continuity_ranges},
    FunctionInfo{Function::ac_ma, 0x05, 0x00, "AC mA", milliampere_ranges},
    FunctionInfo{Function::dc_ma, 0x05, 0x01, "DC mA", milliampere_ranges},
    FunctionInfo{Function::ac_dc_ma, 0x05, 0x02, "AC+DC mA", milliampere_ranges},
    FunctionInfo{Function::ac_a, 0x06, 0x00, "AC A", ampere_ranges},
    FunctionInfo{Function::dc_a, 0x06, 0x01, "DC A", ampere_ranges},
    FunctionInfo{Function::ac_dc_a, 0x06, 0x02, "AC+DC A", ampere_ranges},
    FunctionInfo{Function::capacitance, 0x07, 0x00, "Capacitance", capacitance_ranges},
    FunctionInfo{Function::frequency, 0x08, 0x00, "Frequency", frequency_ranges},
    // No source lists the ranges of the duty factor.
    FunctionInfo{Function::duty, 0x08, 0x01, "Duty", {}},
    FunctionInfo{Function::temperature_c, 0x09, 0x00, "Temperature C", celsius_ranges},
    FunctionInfo{Function::temperature_f, 0x09, 0x01, "Temperature F", fahrenheit_ranges},
};

} // namespace

std::span<const FunctionInfo> functions() {
    return function_table;
}

const FunctionInfo* find_function(Function function) {
    for (const auto& info : function_table) {
        if (info.function == function) {
            return &info;
        }
    }
    return nullptr;
}

const FunctionInfo* find_function(std::uint8_t rotor, std::uint8_t blue) {
    for (const auto& info : function_table) {
        if (info.rotor == rotor && info.blue == blue) {
            return &info;
        }
    }
    return nullptr;
}

// The code must come without the manual bit, which decode strips: payload byte 0x81 is range 1.
// The result is also null for Duty, whose list is empty, so no overload is reported there.
const RangeInfo* find_range(std::uint8_t rotor, std::uint8_t blue, std::uint8_t range) {
    const FunctionInfo* info = find_function(rotor, blue);
    if (info == nullptr || range >= info->ranges.size()) {
        return nullptr;
    }
    return &info->ranges[range];
}

std::string_view unit_text(std::uint8_t unit) {
    return unit < unit_codes.size() ? unit_codes[unit].text : "";
}

std::string_view base_unit_text(std::uint8_t unit) {
    return unit < unit_codes.size() ? unit_codes[unit].base : "";
}

int unit_power(std::uint8_t unit) {
    return unit < unit_codes.size() ? unit_codes[unit].power : 0;
}

// Callers have to tell an empty text from no value: the first is the known code 0, the second an
// unlisted code.
std::optional<std::string_view> content_text(std::uint8_t content) {
    for (const auto& name : content_names) {
        if (name.code == content) {
            return name.text;
        }
    }
    return std::nullopt;
}

// Lets the frame judge drop payloads whose checksum matches by chance. Both displays have to pass,
// which an unused sub display does because unit 0 and content 0 are listed.
bool within_tables(const Reading& reading) {
    const FunctionInfo* function = find_function(reading.rotor, reading.blue);
    if (function == nullptr) {
        return false;
    }
    // No source lists the ranges of the duty factor, so any range code passes there.
    if (!function->ranges.empty() && reading.range >= function->ranges.size()) {
        return false;
    }
    for (const Display* display : {&reading.main, &reading.sub}) {
        if (display->unit >= unit_codes.size() || !content_text(display->content)) {
            return false;
        }
    }
    return true;
}

// Scales the range's end to counts at the decimals the display is using, which may differ from the
// range's own: 2 V is 20000 counts at four decimals and 2000 at three.
std::int64_t full_scale_count(const RangeInfo& range, std::uint8_t decimals) {
    // Growing stops past the largest count an int32_t holds, before 17 or more decimals overflow.
    constexpr std::int64_t beyond_any_count = std::int64_t{1} << 31;
    std::int64_t count = range.full_scale;
    for (std::uint8_t i = 0; i < decimals && count <= beyond_any_count; ++i) {
        count *= 10;
    }
    return count;
}

} // namespace appa
