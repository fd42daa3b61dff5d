// A reading as the meter's display shows it: digits with the decimal point, SI prefix and unit, OL;
// the function and the range in words. Pure functions, for the logger's terminal line and CSV rows.
#pragma once

#include "appa/protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace appa {

// Unicode writes "kΩ", "µF", "°C" in UTF-8; ascii writes "kOhm", "uF", "degC", for files that must stay
// readable in any code page.
enum class Symbols { unicode, ascii };

struct DisplayText {
    std::string value; // "228.2", "-0.0001"; empty for OL and for a display that shows a word
    std::string unit;  // "V", "kΩ"; kept for OL, whose unit the meter still shows
    std::string shown; // what the display reads: "228.2 V", "OL", "ProbE"
    bool overload = false;
};

struct DisplayedReading {
    std::string function; // "AC V", "Ω", "Diode"
    std::string range;    // "200 V", "2 kΩ"
    bool manual = false;
    std::string annotation; // the main display's content when it is not a live reading: "Max", "Auto Hold"
    DisplayText main;
    std::optional<DisplayText> sub; // nothing when the sub display is unused
    std::string sub_function;       // "Frequency"
};

// The count with `decimals` digits after a '.', whatever the locale: 14127 and 4 give "1.4127".
std::string value_text(std::int32_t count, std::uint8_t decimals);
// The tables spell units in ASCII ("kOhm", "degC"); unicode replaces the spellings with the display's
// own symbols.
std::string with_symbols(std::string_view text, Symbols symbols);
std::string unit_symbol(std::uint8_t unit, Symbols symbols);
DisplayedReading displayed(const Reading& reading, Symbols symbols);

} // namespace appa
