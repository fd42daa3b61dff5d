// The 109N's code tables: functions, their ranges, units and data contents, in the ASCII texts of
// the program's record.
#pragma once

#include "appa/protocol.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace appa {

struct RangeInfo {
    std::string_view label;  // "200 mV"
    std::uint8_t unit;       // the unit code the display uses in this range
    std::uint8_t decimals;   // what the meter is expected to send; a receiver uses the frame's own
    std::int32_t full_scale; // in `unit`: 200 for the 200 mV range
};

struct FunctionInfo {
    Function function;
    std::uint8_t rotor;
    std::uint8_t blue;
    std::string_view name;             // "AC+DC mV"
    std::span<const RangeInfo> ranges; // indexed by range code; empty where none is known
};

inline constexpr std::uint8_t unit_none = 0x00;
// The unit of the frequency that AC functions show on the sub display.
inline constexpr std::uint8_t unit_hertz = 0x0F;
inline constexpr std::uint8_t content_none = 0x00;
inline constexpr std::uint8_t content_reading = 0x01;
inline constexpr std::uint8_t content_frequency = 0x02;

std::span<const FunctionInfo> functions();
const FunctionInfo* find_function(Function function);
const FunctionInfo* find_function(std::uint8_t rotor, std::uint8_t blue);
const RangeInfo* find_range(std::uint8_t rotor, std::uint8_t blue, std::uint8_t range);

// "" for no unit and for codes without a known meaning.
std::string_view unit_text(std::uint8_t unit);
// The SI unit behind a display unit: "F" for nF, "Ohm" for kOhm.
std::string_view base_unit_text(std::uint8_t unit);
// The power of ten from a display unit to its base unit: -9 for nF, 3 for kOhm, 0 for V and for codes
// without a known meaning.
int unit_power(std::uint8_t unit);
// Nothing for a code without a known meaning; "" for 0x00 (display unused).
std::optional<std::string_view> content_text(std::uint8_t content);

// Whether the function, range, unit and content codes are all ones the tables know.
bool within_tables(const Reading& reading);

// The count at which the display reads the range's full scale with the given decimals.
// Beyond any count a display holds once the decimals are more than the wire can bring.
std::int64_t full_scale_count(const RangeInfo& range, std::uint8_t decimals);

} // namespace appa
