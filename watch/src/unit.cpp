/*
 * Does arithmetic on units held as one integer power per base, and converts them to and from text.
 * A name is looked up in the base_units table and its powers are copied; products add powers and
 * quotients subtract them. The way back to text prefers a table name and otherwise spells out the
 * factors.
 */
#include "appa/watch.h"

#include "appa/units.h"

#include <charconv>

namespace appa::watch {
namespace {

using appa::base_units;
using appa::BaseUnit;
using appa::find_base_unit;

static_assert(Unit::bases == std::tuple_size_v<decltype(BaseUnit::powers)>);

// The unit that is base `base` alone: "V" for volt.
constexpr std::string_view base_name(std::size_t base) {
    for (const BaseUnit& unit : base_units) {
        bool alone = true;
        for (std::size_t other = 0; other < Unit::bases; ++other) {
            alone = alone && unit.powers[other] == (other == base ? 1 : 0);
        }
        if (alone) {
            return unit.name;
        }
    }
    return "";
}

constexpr bool every_base_named() {
    for (std::size_t base = 0; base < Unit::bases; ++base) {
        if (base_name(base).empty()) {
            return false;
        }
    }
    return true;
}
// A base without a row of its own would print as an empty factor, since base_name returns "" for
// it.
static_assert(every_base_named(), "appa/units.h has a row for each independent unit alone");

// Expects a positive power, so text() negates those below the line; a power of 1 is left
// unwritten.
void append_factor(std::string& out, Unit::Base base, int power) {
    if (!out.empty()) {
        out += '*';
    }
    out += base_name(base);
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
    const BaseUnit* named = find_base_unit(text);
    if (named == nullptr) {
        return std::nullopt;
    }
    Unit unit;
    unit.powers = named->powers;
    return unit;
}

// The first table row with equal powers wins, so volts times amperes reads "W".
std::string Unit::text() const {
    for (const BaseUnit& named : base_units) {
        if (named.powers == powers) {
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
    // Several factors below need parentheses, because a/b*c would read as (a/b)*c. A single factor
    // such as b^2 goes without.
    return (above.empty() ? "1" : above) + "/" + (factors_below > 1 ? "(" + below + ")" : below);
}

std::optional<Unit> Unit::root() const {
    Unit half;
    for (std::size_t base = 0; base < bases; ++base) {
        // The remainder of a negative odd power is -1, so the test is against 0, not 1.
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

std::string value_text(const Value& value) {
    char digits[32];
    // Ten significant digits hide binary rounding: 12 * 0.1 prints as 1.2. No terminator is
    // written, so end.ptr marks the length.
    const auto end =
        std::to_chars(digits, digits + sizeof digits, value.number, std::chars_format::general, 10);
    std::string text(digits, end.ptr);
    const std::string unit = value.unit.text();
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

} // namespace appa::watch
