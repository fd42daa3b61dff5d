/*
 * Turns the words of a command line into checked values and lays out the help text. The parser
 * walks the words with Arguments, finds the row through names_option and calls value() when that
 * row takes one. Text that number or count cannot use whole and within its limits ends in a
 * UsageError.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace cli {

// Call it only after next() has returned true: the message reads option() at the current position,
// before the step to the value.
const std::string& Arguments::value() {
    if (at_ + 1 >= args_.size()) {
        throw UsageError(option() + " needs a value");
    }
    return args_[++at_];
}

double number(const std::string& option, const std::string& text, double min, double max, const char* what) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "5x" fails because parsing stops before the end. The range test is negated so that "nan",
    // which from_chars accepts, is refused too: its comparisons are false.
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
    // from_chars takes no minus sign for an unsigned type, so "-1" is an error and does not wrap
    // round; a number beyond 64 bits is out of range.
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        throw UsageError(option + ": '" + text + "' is not a whole number of at least " +
                         std::to_string(min));
    }
    return value;
}

bool names_option(std::string_view names, std::string_view hidden, std::string_view option) {
    // Without the test for empty, an empty word would match a row that has no hidden spelling.
    if (!hidden.empty() && option == hidden) {
        return true;
    }
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        std::string_view name = names.substr(0, comma);
        names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
        // Names line up in --help under others: "    --version" below "-h, --help".
        while (!name.empty() && name.front() == ' ') {
            name.remove_prefix(1);
        }
        if (name == option) {
            return true;
        }
    }
    return false;
}

std::string help_lines(std::string_view names, std::string_view value, std::string_view help) {
    constexpr std::size_t indent = 2;
    constexpr std::size_t column = 23;
    std::string text(names.empty() ? 0 : indent, ' ');
    if (names.empty()) {
        text += '\n';
    } else {
        text.append(names);
        if (!value.empty()) {
            text.append(1, ' ').append(value);
        }
        // Indent, names and value may take 21 characters and still leave two spaces before column
        // 23; from 22 on, the help starts on the next line.
        if (text.size() + 2 > column) {
            text += '\n';
        }
    }
    const std::size_t at = names.empty() ? 0 : column;
    for (;;) {
        const std::size_t end = std::min(help.find('\n'), help.size());
        const std::size_t line = text.rfind('\n') + 1; // 0 on the first line, as npos + 1
        text.resize(std::max(text.size(), line + at), ' ');
        text.append(help.substr(0, end)).append(1, '\n');
        if (end == help.size()) {
            return text;
        }
        help.remove_prefix(end + 1);
    }
}

} // namespace cli
