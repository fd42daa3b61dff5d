#include "cli/options.h"

#include <charconv>
#include <cstdio>

namespace cli {

const std::string& Arguments::value() {
    if (at_ + 1 >= args_.size()) {
        throw UsageError(option() + " needs a value");
    }
    return args_[++at_];
}

double number(const std::string& option, const std::string& text, double min, double max, const char* what) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !(value >= min && value <= max)) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", min, max);
        throw UsageError(option + ": '" + text + "' is not " + what + " from " + range);
    }
    return value;
}

std::uint64_t count(const std::string& option, const std::string& text, std::uint64_t min,
                    std::uint64_t max) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        throw UsageError(option + ": '" + text + "' is not a whole number of at least " +
                         std::to_string(min));
    }
    return value;
}

} // namespace cli
