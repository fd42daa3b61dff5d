// Units: what products and quotients of the meter's units are called, and that every unit the meter
// sends is one the calculations know.
#include "appa/tables.h"
#include "appa/watch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using appa::watch::Unit;
using appa::watch::Value;

// An empty name has to be known too and stands for a plain number; the tables use it for 1/s and
// for V/V. An unknown name is recorded as a failure and replaced by the plain unit, so the
// remaining rows still run.
Unit unit(std::string_view name) {
    const std::optional<Unit> named = Unit::named(name);
    EXPECT_TRUE(named) << name;
    return named.value_or(Unit{});
}

TEST(Unit, ProductsAndQuotientsAreNamedWhereANameExistsElseWrittenAsTheProduct) {
    struct Case {
        std::string a;
        char op;
        std::string b;
        std::string text;
    };
    // Units cancel through their base powers: W/Ohm is V*A over V/A, which leaves A^2. Degrees C
    // and F are separate bases and do not cancel, and % is a unit of its own, not a plain number.
    const Case cases[] = {
        {"V", '*', "A", "W"},
        {"V", '/', "A", "Ohm"},
        {"V", '/', "Ohm", "A"},
        {"W", '/', "Ohm", "A^2"},
        {"W", '/', "A", "V"},
        {"A", '*', "Ohm", "V"},
        {"", '/', "s", "Hz"},
        {"", '/', "Hz", "s"},
        {"A", '*', "s", "A*s"},
        {"F", '*', "V", "A*s"},
        {"V", '*', "s", "V*s"},
        {"V", '*', "Hz", "V/s"},
        {"V", '*', "V", "V^2"},
        {"", '/', "V", "1/V"},
        {"Hz", '*', "Hz", "1/s^2"},
        {"A", '/', "V", "A/V"},
        {"Hz", '/', "Ohm", "A/(V*s)"},
        {"degC", '-', "degC", "degC"},
        {"degC", '*', "degC", "degC^2"},
        {"V", '*', "degC", "V*degC"},
        {"degC", '/', "degF", "degC/degF"},
        {"%", '*', "%", "%^2"},
        {"dBm", '/', "s", "dBm/s"},
        {"V", '/', "V", ""},
    };
    for (const Case& c : cases) {
        const Unit a = unit(c.a), b = unit(c.b);
        // The row with '-' takes the unit of a as it is, since a difference keeps the unit of its
        // terms.
        const Unit result = c.op == '*' ? a * b : c.op == '/' ? a / b : a;
        EXPECT_EQ(result.text(), c.text) << c.a << ' ' << c.op << ' ' << c.b;
    }
}

TEST(Unit, EveryUnitTheMeterSendsIsKnownAndWrittenBackTheSame) {
    // All 256 values of the code byte are tried, so the text given for a code without a unit must
    // be accepted as well.
    for (int code = 0; code < 256; ++code) {
        const std::string_view base = appa::base_unit_text(static_cast<std::uint8_t>(code));
        const std::optional<Unit> named = Unit::named(base);
        ASSERT_TRUE(named) << "base unit '" << base << "' of code " << code;
        EXPECT_EQ(named->text(), base);
    }
    EXPECT_EQ(Unit::named("W")->text(), "W");
    // Prefixes and written products are not names: named() takes single base names.
    EXPECT_FALSE(Unit::named("mV"));
    EXPECT_FALSE(Unit::named("V*s"));
}

TEST(Unit, SquareRootHalvesEvenPowersOnly) {
    EXPECT_EQ((unit("V") * unit("V")).root(), unit("V"));
    EXPECT_EQ((unit("Hz") * unit("Hz")).root(), unit("Hz"));
    // A plain number has only zero powers, which are even, so its root is plain too.
    EXPECT_EQ(Unit{}.root(), Unit{});
    EXPECT_FALSE(unit("V").root());
    // W is V*A, an odd power of both.
    EXPECT_FALSE(unit("W").root());
}

TEST(Unit, ValueTextHasTenDigitsAtMostAndAPointInEveryLocale) {
    EXPECT_EQ(appa::watch::value_text(Value{12.5, unit("V")}), "12.5 V");
    // The sum is 0.30000000000000004 as a double; ten digits round that away, and trailing zeros
    // are dropped.
    EXPECT_EQ(appa::watch::value_text(Value{0.1 + 0.2, unit("W")}), "0.3 W");
    EXPECT_EQ(appa::watch::value_text(Value{1.0 / 3, {}}), "0.3333333333");
    EXPECT_EQ(appa::watch::value_text(Value{-2e-7, unit("A")}), "-2e-07 A");
    EXPECT_EQ(appa::watch::value_text(Value{123456789012.0, unit("Ohm")}), "1.23456789e+11 Ohm");
}

} // namespace
