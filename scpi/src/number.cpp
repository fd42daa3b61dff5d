#include "appa/scpi.h"

#include <charconv>
#include <cmath>

namespace appa::scpi {

std::string nr3(double value) {
    if (std::isnan(value)) {
        value = no_reading_value;
    } else if (std::isinf(value)) {
        value = std::copysign(overload_value, value);
    }
    char text[64];
    // The fewest digits that give the same number back: a display's digits pass as they are, and a
    // calculated value, rounded to the digits its inputs hold, with no tail of binary noise.
    char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
    std::string written(text, end);
    for (char& c : written) {
        c = c == 'e' ? 'E' : c;
    }
    return written.front() == '-' ? written : "+" + written;
}

} // namespace appa::scpi
