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
    char* end = text;
    // The fewest digits that give the same number back, so that a display's digits pass unrounded.
    for (int precision = 5; precision <= 17; ++precision) {
        end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, precision).ptr;
        double back = 0;
        std::from_chars(text, end, back);
        if (back == value) {
            break;
        }
    }
    std::string written(text, end);
    for (char& c : written) {
        c = c == 'e' ? 'E' : c;
    }
    return written.front() == '-' ? written : "+" + written;
}

} // namespace appa::scpi
