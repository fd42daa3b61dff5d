#include "appa/watch.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace appa::watch {
namespace {

constexpr Unit make(std::initializer_list<std::pair<Unit::Base, int>> powers) {
    Unit unit;
    for (const auto& [base, power] : powers) {
        unit.powers[base] = power;
    }
    return unit;
}

struct NamedUnit {
    std::string_view name;
    Unit unit;
};

// Each base first, in the order a product is written; then the names of products.
constexpr NamedUnit named_units[] = {
    {"V", make({{Unit::volt, 1}})},
    {"A", make({{Unit::ampere, 1}})},
    {"s", make({{Unit::second, 1}})},
    {"degC", make({{Unit::celsius, 1}})},
    {"degF", make({{Unit::fahrenheit, 1}})},
    {"%", make({{Unit::percent, 1}})},
    {"dB", make({{Unit::decibel, 1}})},
    {"dBm", make({{Unit::decibel_milliwatt, 1}})},
    {"Ohm", make({{Unit::volt, 1}, {Unit::ampere, -1}})},
    {"W", make({{Unit::volt, 1}, {Unit::ampere, 1}})},
    {"F", make({{Unit::volt, -1}, {Unit::ampere, 1}, {Unit::second, 1}})},
    {"Hz", make({{Unit::second, -1}})},
};

void append_factor(std::string& out, Unit::Base base, int power) {
    if (!out.empty()) {
        out += '*';
    }
    out += named_units[base].name;
    if (power > 1) {
        out += '^';
        out += std::to_string(power);
    }
}

} // namespace

std::optional<Unit> Unit::named(std::string_view text) {
    if (text.empty()) {
        return Unit{};
    }
    for (const NamedUnit& named : named_units) {
        if (named.name == text) {
            return named.unit;
        }
    }
    return std::nullopt;
}

std::string Unit::text() const {
    for (const NamedUnit& named : named_units) {
        if (named.unit == *this) {
            return std::string(named.name);
        }
    }
    std::string above, below;
    int factors_below = 0;
    for (std::size_t base = 0; base < bases; ++base) {
        if (powers[base] > 0) {
            append_factor(above, static_cast<Base>(base), powers[base]);
        } else if (powers[base] < 0) {
            append_factor(below, static_cast<Base>(base), -powers[base]);
            ++factors_below;
        }
    }
    if (below.empty()) {
        return above;
    }
    return (above.empty() ? "1" : above) + "/" + (factors_below > 1 ? "(" + below + ")" : below);
}

std::optional<Unit> Unit::root() const {
    Unit half;
    for (std::size_t base = 0; base < bases; ++base) {
        if (powers[base] % 2 != 0) {
            return std::nullopt;
        }
        half.powers[base] = powers[base] / 2;
    }
    return half;
}

Unit operator*(const Unit& a, const Unit& b) {
    Unit product;
    for (std::size_t base = 0; base < Unit::bases; ++base) {
        product.powers[base] = a.powers[base] + b.powers[base];
    }
    return product;
}

Unit operator/(const Unit& a, const Unit& b) {
    Unit quotient;
    for (std::size_t base = 0; base < Unit::bases; ++base) {
        quotient.powers[base] = a.powers[base] - b.powers[base];
    }
    return quotient;
}

double rounded(double number, int decimals) {
    // Past 15 places a double holds no more digits than it has: nothing to round.
    if (decimals >= 15 || !std::isfinite(number)) {
        return number == 0 ? 0.0 : number;
    }
    const double scale = std::pow(10.0, std::abs(decimals));
    const double result =
        decimals >= 0 ? std::round(number * scale) / scale : std::round(number / scale) * scale;
    if (!std::isfinite(result)) {
        return number;
    }
    return result == 0 ? 0.0 : result;
}

std::string value_text(const Value& value) {
    char digits[400];
    std::to_chars_result end{};
    if (value.decimals == exact) {
        end = std::to_chars(digits, digits + sizeof digits, value.number, std::chars_format::general, 10);
    } else if (value.decimals > 15) {
        // Smaller than fixed places show: its significant digits, with its power of ten.
        const int first = value.number == 0 ? 0 : int(std::floor(std::log10(std::fabs(value.number))));
        end = std::to_chars(digits, digits + sizeof digits, value.number, std::chars_format::scientific,
                            std::clamp(value.decimals + first, 0, 16));
    } else {
        end = std::to_chars(digits, digits + sizeof digits, rounded(value.number, value.decimals),
                            std::chars_format::fixed, std::clamp(value.decimals, 0, 15));
        if (end.ec != std::errc{}) {
            end = std::to_chars(digits, digits + sizeof digits, value.number, std::chars_format::general, 10);
        }
    }
    std::string text(digits, end.ptr);
    const std::string unit = value.unit.text();
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

} // namespace appa::watch
