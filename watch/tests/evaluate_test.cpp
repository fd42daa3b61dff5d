// Expressions against one round: values with their units, inputs without a value, unit errors and
// arithmetic without a value.
#include "appa/watch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using appa::watch::Outcome;
using appa::watch::Round;
using appa::watch::Unit;
using Kind = Outcome::Kind;

// The names the parser accepts as meters. X is listed here though bench() leaves it out, so X*2
// parses and comes to nothing at evaluation, where a name missing from this list would already be
// a parse error.
const std::vector<std::string> meters{"V", "I", "R", "T1", "T2", "Tf", "D", "Z", "N", "O", "H", "X"};

// One round of a bench: X is not in it at all.
Round bench() {
    Round round;
    // The result of Unit::named is dereferenced unchecked, so a row must use a unit name it knows:
    // "V" but not "mV". The number of decimals is left out here; the test of display digits builds
    // its own round with them.
    const auto set = [&](const char* name, double number, const char* unit) {
        round.set(name, {number, *Unit::named(unit)});
    };
    set("V", 12, "V");
    set("V.sub", 50, "Hz");
    set("I", 0.5, "A");
    set("R", 24, "Ohm");
    set("T1", 25, "degC");
    set("T2", 20, "degC");
    set("Tf", 77, "degF");
    set("D", 50, "%");
    set("Z", 0, "A");
    set("N", -4, "V");
    // The second argument is the rest of a sentence that starts with the input's name. The status
    // puts them together, as in "no value: O is OL".
    round.set_missing("O", "is OL");
    round.set_missing("H", "holds a value");
    round.set_missing("I.sub", "shows nothing on its sub display");
    return round;
}

// Parses and evaluates one expression against bench(). The "P=" is part of the text that the
// parser and the evaluator get, so offsets in a unit error count those two characters. P stands at
// index 0 of the calculated values, so no earlier one can be used. A failed parse is recorded with
// EXPECT, because ASSERT cannot be used in a function that returns a value, and a default Outcome
// goes back.
Outcome evaluate(const std::string& expression) {
    const std::string text = "P=" + expression;
    const auto calc = appa::watch::parse_calc(text, {meters, {"P"}, 0});
    EXPECT_TRUE(calc) << calc.error.message("--calc");
    return calc ? appa::watch::evaluate(calc.value->expr, text, bench()) : Outcome{};
}

TEST(Evaluate, ValuesWithTheUnitsTheirQuantitiesGive) {
    struct Case {
        std::string expression;
        std::string value;
    };
    // A plain constant takes the unit of the term beside it: V+2*3 is 12 V + 6 = 18 V, and Tf-32
    // stays in degF without a conversion. Quotients go down to base units: V/V.sub is 12 V over 50
    // Hz, 0.24 V*s, and sqrt(V*V/R/R) is the root of 0.25 A^2, 0.5 A. N*0 is a negative zero in
    // floating point, so its sign has to be dropped before printing.
    const Case cases[] = {
        {"V*I", "6 W"},
        {"V/I", "24 Ohm"},
        {"V/R", "0.5 A"},
        {"V*V/R", "6 W"},
        {"I*R", "12 V"},
        {"T1-T2", "5 degC"},
        {"(T1+T2)/2", "22.5 degC"},
        {"V/V.sub", "0.24 V*s"},
        {"V*V.sub", "600 V/s"},
        {"1/V.sub", "0.02 s"},
        {"V*V", "144 V^2"},
        {"sqrt(V*V)", "12 V"},
        {"sqrt(V*V/R/R)", "0.5 A"},
        {"V-0.5", "11.5 V"},
        {"0.5-V", "-11.5 V"},
        {"V+2*3", "18 V"},
        {"max(V, 0)", "12 V"},
        {"min(V, N, 3)", "-4 V"},
        {"abs(N)", "4 V"},
        {"-N", "4 V"},
        {"N*0", "0 V"}, // never "-0"
        {"2*3", "6"},
        {"sqrt(2)", "1.414213562"},
        {"V/V + 1", "2"},
        {"D*2", "100 %"},
        {"Tf-32", "45 degF"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = evaluate(c.expression);
        EXPECT_EQ(outcome.kind, Kind::value) << c.expression << ": " << outcome.status();
        EXPECT_EQ(appa::watch::value_text(outcome), c.value) << c.expression;
        EXPECT_EQ(outcome.status(), "");
    }
}

// The readings' digits, as their displays hold them: a calculated value keeps what they justify.
TEST(Evaluate, AValueHasTheDigitsItsInputsJustify) {
    // The last number counts the decimals in the base unit, not on the display: 512.5 mA shows one
    // decimal but is 0.5125 A with four, and 4.700 kOhm is known to the ohm, so it has none.
    Round round;
    const auto set = [&](const char* name, double number, const char* unit, int decimals) {
        round.set(name, {number, *Unit::named(unit), decimals});
    };
    set("V", 12.003, "V", 3);   // 12.003 V: five significant digits
    set("I", 0.5125, "A", 4);   // 512.5 mA: four
    set("R", 4700, "Ohm", 0);   // 4.700 kOhm: four
    set("T1", 0.51, "V", 2);    // 0.51 V: two, the last of them in the hundredths
    set("Z", 0.0012, "A", 4);   // 1.2 mA: two
    set("N", 12.010, "V", 3);   // a trailing zero the display shows
    struct Case {
        std::string expression;
        std::string value;
    };
    // Products and quotients keep the fewest significant digits, sums the coarsest last place. R*Z
    // is 4700 * 0.0012 = 5.64, cut to the two digits of Z: 5.6. V+T1 is 12.513, cut to hundredths:
    // 12.51. V*I*1000 keeps the four digits of I, giving 6152 and not 6000, since the constant
    // sets no limit. Z to the sixth is 2.985984e-18, written with two digits as 3.0e-18.
    const Case cases[] = {
        {"V*I", "6.152 W"},         // not 6.1515375: the fewest significant digits of the factors
        {"V/I", "23.42 Ohm"},
        {"R*Z", "5.6 V"},
        {"V*I*1000", "6152 W"},     // a constant is exact
        {"V*2", "24.006 V"},
        {"V+T1", "12.51 V"},        // the coarsest last place of the terms
        {"V-0.2", "11.803 V"},
        {"-V", "-12.003 V"},
        {"abs(V - N)", "0.007 V"},
        {"N", "12.010 V"},          // as the meter showed it
        {"sqrt(V*V)", "12.003 V"},
        {"min(V, T1)", "0.51 V"},
        {"Z*Z*Z*Z*Z*Z", "3.0e-18 A^6"}, // past the places a fixed number shows
    };
    for (const Case& c : cases) {
        const std::string text = "P=" + c.expression;
        const auto calc = appa::watch::parse_calc(text, {meters, {"P"}, 0});
        ASSERT_TRUE(calc) << calc.error.message("--calc");
        EXPECT_EQ(appa::watch::value_text(appa::watch::evaluate(calc.value->expr, text, round)), c.value)
            << c.expression;
    }
}

TEST(Evaluate, NoValueSaysWhy) {
    struct Case {
        std::string expression;
        Kind kind;
        std::string status;
        // Rows of the kind missing leave this at 0, and the loop does not compare it for them.
        std::size_t offset = 0; // of a unit error, in "P=" and the expression
    };
    const Case cases[] = {
        {"V*O", Kind::missing, "no value: O is OL"},
        {"H-V", Kind::missing, "no value: H holds a value"},
        {"V+I.sub", Kind::missing, "no value: I.sub shows nothing on its sub display"},
        {"X*2", Kind::missing, "no value: X has no value"},
        {"T2.sub", Kind::missing, "no value: T2.sub has no value"},
        // An input without a value comes first: its unit is not known.
        {"V+I+O", Kind::missing, "no value: O is OL"},
        {"H+O", Kind::missing, "no value: H holds a value"},
        {"V/Z", Kind::missing, "no value: division by zero in V / Z"},
        {"V/(I-I)", Kind::missing, "no value: division by zero in V / (I - I)"},
        {"sqrt(N*V)", Kind::missing, "no value: square root of a negative number in sqrt(N * V)"},
        {"1e308*V*10", Kind::missing, "no value: too large a number in 1e+308 * V"},
        {"V+I", Kind::unit_error, "no value: cannot add A to V", 3},
        {"T1-Tf", Kind::unit_error, "no value: cannot subtract degF from degC", 4},
        {"V/V+V", Kind::unit_error, "no value: cannot add V to a plain number", 5},
        {"sqrt(V)", Kind::unit_error, "no value: cannot take the square root of V, a unit with an odd power",
         2},
        {"max(V, 1, I)", Kind::unit_error,
         "no value: cannot take the max of V and A: its values need one unit", 2},
        // The units are checked first: a unit error whatever the values.
        {"V/Z + I", Kind::unit_error, "no value: cannot add A to Ohm", 6},
    };
    for (const Case& c : cases) {
        const Outcome outcome = evaluate(c.expression);
        EXPECT_EQ(outcome.kind, c.kind) << c.expression;
        EXPECT_EQ(outcome.status(), c.status) << c.expression;
        // An outcome without a value is shown as its status, so the reason appears where the
        // number would have been.
        EXPECT_EQ(appa::watch::value_text(outcome), c.status);
        if (c.kind == Kind::unit_error) {
            EXPECT_EQ(outcome.error.text, "P=" + c.expression);
            EXPECT_EQ(outcome.error.offset, c.offset) << c.expression;
        }
    }
}

TEST(Evaluate, AUnitErrorIsAnErrorMessageAtItsPlace) {
    // The offset of '+' in "P=V + I" is 4, counted from 0, and the message counts from 1, hence
    // character 5. The caret line has six spaces: two of indent and four for the offset.
    EXPECT_EQ(evaluate("V + I").error.message("--calc"), "--calc P=V + I: cannot add A to V at character 5\n"
                                                         "  P=V + I\n"
                                                         "      ^");
}

TEST(Watch, EachCalculatedValueIsAnInputOfTheOnesAfterItWithItsCause) {
    // The list holds two chains that fail, Q to F and U to G, and two that work. S multiplies a
    // calculated value by a meter's: 6 W * 24 Ohm is 144 V^2, whose root is 12 V.
    const auto calcs = appa::watch::parse_calcs(
        {"P=V*I", "E=P*2", "Q=V/Z", "F=Q+1", "U=V+I", "G=U*2", "S=sqrt(P*R)"}, {"V", "I", "R", "Z"});
    ASSERT_TRUE(calcs) << calcs.error.message("--calc");
    appa::watch::Watch watch(*calcs.value, {});

    Round round = bench();
    auto result = watch.step({}, round);
    // The loop below indexes seven results, so a wrong size has to end the test here.
    ASSERT_EQ(result.calcs.size(), 7u);
    const std::string expected[] = {
        "6 W",
        "12 W",
        "no value: division by zero in V / Z",
        "no value: division by zero in V / Z",
        "no value: cannot add A to V",
        "no value: in U, cannot add A to V",
        "12 V",
    };
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(appa::watch::value_text(result.calcs[i]), expected[i]) << (*calcs.value)[i].text;
    }
    // F repeats the cause of Q word for word, but G gets "in U," before it and becomes merely
    // missing, so that one mistake in the units is not reported as two.
    EXPECT_EQ(result.calcs[5].kind, Kind::missing) << "only U itself is the unit error";

    round.set_missing("I", "is OL");
    result = watch.step({}, round);
    EXPECT_EQ(result.calcs[0].status(), "no value: I is OL");
    EXPECT_EQ(result.calcs[1].status(), "no value: I is OL");
    EXPECT_EQ(result.calcs[6].status(), "no value: I is OL");
}

} // namespace
