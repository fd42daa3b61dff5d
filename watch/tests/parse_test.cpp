// The parser of --calc and --alarm: tables of good texts with the trees they give, written back by
// to_text, and of bad ones with the place and the words of their error.
#include "appa/watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using appa::watch::Names;

// The meters of a bench, and three calculated values: P made before the one parsed, Q being parsed,
// E made after it.
const Names names{{"V", "I", "T1", "T2", "probe-1", "R", "2nd"}, {"P", "Q", "E"}, 1};

struct Good {
    std::string text;
    std::string tree; // as to_text writes it
};

// The offset counts from 0 into the text. Where something is missing at the end it equals the
// text's length, as in "Q=V*" with 4.
struct Bad {
    std::string text;
    std::size_t offset;
    std::string words; // the start of the error's words
};

TEST(ParseCalc, GoodExpressionsGiveTheirTrees) {
    // A minus belongs to a name where that gives a known meter: probe-1-1 is the meter probe-1
    // less 1, while T1-T2 is a difference. In the same way 2nd is a meter and not a malformed
    // number. The trees keep just the parentheses that change the grouping, so V-(I-T1) has them
    // and (((V))) loses them. Numbers are written back in a normal form: 2e-3 as 0.002, 1E3 as
    // 1000.
    const Good cases[] = {
        {"Q=V*I", "V * I"},
        {"  Q = V * I  ", "V * I"},
        {"Q=V+I*T1", "V + I * T1"},
        {"Q=(V+I)*T1", "(V + I) * T1"},
        {"Q=V-I-T1", "V - I - T1"},
        {"Q=V-(I-T1)", "V - (I - T1)"},
        {"Q=V/I/T1", "V / I / T1"},
        {"Q=V/(I*T1)", "V / (I * T1)"},
        {"Q=V*(I/T1)", "V * (I / T1)"},
        {"Q=-V*I", "-V * I"},
        {"Q=-(V+I)", "-(V + I)"},
        {"Q=V*-I", "V * -I"},
        {"Q=V--I", "V - -I"},
        {"Q=--V", "--V"},
        {"Q=(((V)))", "V"},
        {"Q=T1-T2", "T1 - T2"},
        {"Q=probe-1*2", "probe-1 * 2"},
        {"Q=probe-1-1", "probe-1 - 1"},
        {"Q=2nd*2", "2nd * 2"},
        {"Q=V.sub/I.sub", "V.sub / I.sub"},
        {"Q=P*2", "P * 2"},
        {"Q=1.5+2e-3+.5+5.+1E3+2e+2", "1.5 + 0.002 + 0.5 + 5 + 1000 + 200"},
        {"Q=0.1*3", "0.1 * 3"},
        {"Q=abs(V)+sqrt(I)", "abs(V) + sqrt(I)"},
        {"Q=min(V, I, T1)", "min(V, I, T1)"},
        {"Q=max (V,0)", "max(V, 0)"},
        {"Q=sqrt(V*V)", "sqrt(V * V)"},
        {"Q=max(min(V,I),-abs(T1-T2))", "max(min(V, I), -abs(T1 - T2))"},
        {"Q=\tV\t*\tI", "V * I"},
    };
    for (const Good& c : cases) {
        const auto calc = appa::watch::parse_calc(c.text, names);
        ASSERT_TRUE(calc) << c.text << ": " << calc.error.message("--calc");
        EXPECT_EQ(calc.value->name, "Q");
        // The text is kept as it was typed, spaces and tabs included, because error messages quote
        // it and offsets count into it.
        EXPECT_EQ(calc.value->text, c.text);
        EXPECT_EQ(appa::watch::to_text(calc.value->expr), c.tree) << c.text;
        // The written tree is parsed again and must give an equal one. This catches a parenthesis
        // that to_text drops wrongly, which a glance at the table may miss. The two texts often
        // differ in their spacing, so equality must not depend on where a part stood.
        const auto again = appa::watch::parse_calc("Q=" + c.tree, names);
        ASSERT_TRUE(again) << c.tree;
        EXPECT_TRUE(again.value->expr == calc.value->expr) << c.text << " printed as " << c.tree;
    }
}

TEST(ParseCalc, BadExpressionsSayWhereAndWhy) {
    // The offset is that of the offending part, while a "character" inside the words counts from
    // 1: the '(' of "Q=(V+I" has offset 2 and is called character 3. A wrong number of arguments
    // is reported where it shows: at the comma of abs(V,I), at the closing parenthesis of min(V).
    // A number too small for a double, 1e-999, is refused like one too large and does not become
    // 0.
    const Bad cases[] = {
        {"Q=V*", 4, "expected a value after '*'"},
        {"Q=", 2, "expected a value after '='"},
        {"Q=V**I", 4, "expected a value after '*', found '*'"},
        {"Q=V*)", 4, "expected a value after '*', found ')'"},
        {"V*I", 0, "expected NAME=EXPR"},
        {"=V*I", 0, "expected a name before '='"},
        {"Q R=V", 0, "'Q R' is no name"},
        {"ThisNameIsTooLong=V", 0, "'ThisNameIsTooLong' is no name"},
        {"V=I*2", 0, "'V' is a meter's name"},
        {"P=V*I", 0, "'P' is already a calculated value"},
        {"Q=X*2", 2, "unknown name 'X' (meters: V, I, T1, T2, probe-1, R, 2nd; calculated values: P)"},
        {"Q=probe-2", 2, "unknown name 'probe-2'"},
        {"Q=E*2", 2, "'E' is a calculated value made after this one"},
        {"Q=Q+1", 2, "a calculated value cannot use itself"},
        {"Q=P.sub", 3, "'P' is a calculated value: only a meter has a sub display"},
        {"Q=V.foo", 4, "after 'V.' only 'sub' can follow"},
        {"Q=V.subway", 4, "after 'V.' only 'sub' can follow"},
        {"Q=(V+I", 6, "expected ')' to close the '(' at character 3"},
        {"Q=(V+I T1", 7, "expected ')' to close the '(' at character 3, found 'T1'"},
        {"Q=V+I)", 5, "a ')' without its '('"},
        {"Q=V I", 4, "expected an operator (+, -, * or /) before 'I'"},
        {"Q=V#", 3, "'#' is not part of an expression"},
        {"Q=V=I", 3, "'=' is not part of an expression"},
        {"Q=V\x01", 3, "a control character is not part of an expression"},
        {"Q=abs(V,I)", 7, "abs takes one value"},
        {"Q=min(V)", 7, "min takes two or more values"},
        {"Q=sqrt V", 2, "expected '(' after 'sqrt'"},
        {"Q=sqrt(V", 8, "expected ')' to close 'sqrt(' at character 3"},
        {"Q=max(V I)", 8, "expected ',' or ')' to close 'max(' at character 3, found 'I'"},
        {"Q=1e999", 2, "'1e999' is out of the range of numbers"},
        {"Q=1e-999", 2, "'1e-999' is out of the range of numbers"},
        {"Q=1.2.3", 2, "'1.2.3' is not a number"},
        {"Q=2x", 2, "'2x' is not a number"},
        {"Q=.x", 2, "'.x' is not a number"},
    };
    for (const Bad& c : cases) {
        const auto calc = appa::watch::parse_calc(c.text, names);
        ASSERT_FALSE(calc) << c.text;
        EXPECT_EQ(calc.error.text, c.text);
        EXPECT_EQ(calc.error.offset, c.offset) << c.text << ": " << calc.error.words;
        // The expected words are compared as a prefix, so a row may stop before a long list of
        // names or a hint.
        EXPECT_EQ(calc.error.words.substr(0, c.words.size()), c.words) << c.text;
    }
}

TEST(ParseCalc, NestingIsLimitedSoThatNoTextRunsTheStackOut) {
    using appa::watch::max_depth;
    // Builds "Q=", the opening text repeated, V, and the closing text repeated. A chain of minus
    // signs has nothing to close, so it passes an empty string.
    const auto nested = [](std::size_t levels, const std::string& open, const std::string& close) {
        std::string text = "Q=";
        for (std::size_t i = 0; i < levels; ++i) {
            text += open;
        }
        text += "V";
        for (std::size_t i = 0; i < levels; ++i) {
            text += close;
        }
        return text;
    };
    // Parentheses, signs and function calls each have to count as a level, and exactly max_depth
    // levels are still accepted.
    EXPECT_TRUE(appa::watch::parse_calc(nested(max_depth, "(", ")"), names));
    EXPECT_TRUE(appa::watch::parse_calc(nested(max_depth, "-", ""), names));
    EXPECT_TRUE(appa::watch::parse_calc(nested(max_depth, "abs(", ")"), names));
    // One level more is refused in each form. The texts with 100000 levels show that the limit has
    // to stop the parser on its way down: a check made on the finished tree would come after the
    // deep recursion.
    for (const std::string& text :
         {nested(max_depth + 1, "(", ")"), nested(max_depth + 1, "-", ""), nested(max_depth + 1, "abs(", ")"),
          nested(100000, "(", ")"), nested(100000, "-", "")}) {
        const auto calc = appa::watch::parse_calc(text, names);
        ASSERT_FALSE(calc);
        EXPECT_EQ(calc.error.words.substr(0, 16), "nested too deep:") << text.substr(0, 20);
    }
    // A sum is as deep as it has operators.
    std::string sum = "Q=V";
    // V+V+V groups as (V+V)+V, so each further operator puts the sum before it one level deeper,
    // though the text has no parentheses. The sum with max_depth operators is accepted; with one
    // more, the error stands at the added '+', whose offset is the old length.
    for (std::size_t i = 0; i < max_depth; ++i) {
        sum += "+V";
    }
    EXPECT_TRUE(appa::watch::parse_calc(sum, names));
    const auto deeper = appa::watch::parse_calc(sum + "+V", names);
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error.offset, sum.size());
}

TEST(ParseCalc, TheMessagePointsAtThePlace) {
    // The missing value has offset 4, the length of the text, so the caret stands just behind the
    // last character.
    EXPECT_EQ(appa::watch::parse_calc("P=V*", Names{{"V"}, {"P"}, 0}).error.message("--calc"),
              "--calc P=V*: expected a value after '*' at character 5\n"
              "  P=V*\n"
              "      ^");
    // Characters, not bytes; a tab is shown as a space, so that the caret stays under its place.
    EXPECT_EQ(appa::watch::parse_calc("P=\t°V", Names{{"V"}, {"P"}, 0}).error.message("--calc"),
              "--calc P= °V: expected a value after '=', found '°' at character 4\n"
              "  P= °V\n"
              "     ^");
}

TEST(ParseCalcs, EachIsMadeForTheOnesAfterIt) {
    const std::vector<std::string> meters{"V", "I"};
    const auto calcs = appa::watch::parse_calcs({"P=V*I", "E=P/2"}, meters);
    ASSERT_TRUE(calcs) << calcs.error.message("--calc");
    ASSERT_EQ(calcs.value->size(), 2u);
    EXPECT_EQ((*calcs.value)[1].name, "E");

    // P is known here although its own text comes later, otherwise the words would be those for an
    // unknown name. The names of the whole list must therefore be collected before the first
    // expression is parsed.
    const auto early = appa::watch::parse_calcs({"E=P/2", "P=V*I"}, meters);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error.text, "E=P/2");
    EXPECT_EQ(early.error.offset, 2u);
    EXPECT_NE(early.error.words.find("made after this one"), std::string::npos);

    // The second use of a name is the error, so the message quotes the later text.
    const auto twice = appa::watch::parse_calcs({"P=V*I", "P=V/I"}, meters);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error.text, "P=V/I");
    EXPECT_EQ(twice.error.words, "'P' is already a calculated value");

    std::vector<std::string> distinct;
    // The loop runs to max_calcs inclusive and so makes one too many: nine names, A to I, for a
    // limit of 8. The ninth, I, is also the name of a meter, yet the count is the error expected,
    // so the limit has to be checked before that name is.
    for (std::size_t i = 0; i <= appa::watch::max_calcs; ++i) {
        distinct.push_back(std::string(1, static_cast<char>('A' + i)) + "=V");
    }
    const auto many = appa::watch::parse_calcs(distinct, meters);
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error.text, distinct.back());
    EXPECT_EQ(many.error.words, "at most 8 calculated values");
}

TEST(ParseAlarm, GoodConditions) {
    // The index is set past the last calculated value, so an alarm may use all of them, E
    // included, which the expressions for Q could not.
    const Names all{names.meters, names.calcs, names.calcs.size()};
    struct Case {
        std::string text;
        std::string name;
        std::string condition; // as to_text writes it
    };
    // The name a7 is the fallback handed to parse_alarm, expected where the text gives none. The
    // '=' of >= or <= must not be taken for the one behind a name. Durations are written in the
    // largest unit that divides them: 60s as 1m and 120m as 2h, but 1500ms stays. A duration of 0s
    // is dropped altogether. A prefix on the bound's unit is worked into the number: 500mA becomes
    // 0.5 A and 4.7 kOhm becomes 4700 Ohm.
    const Case cases[] = {
        {"V > 5", "a7", "V > 5"},
        {"hot=T1>=80 for 5s", "hot", "T1 >= 80 for 5s"},
        {" cold = T1 - T2 <= 2e3 for 2m ", "cold", "T1 - T2 <= 2000 for 2m"},
        {"V<-0.5", "a7", "V < -0.5"},
        {"V<=+5", "a7", "V <= 5"},
        {"V.sub>51 for 500ms", "a7", "V.sub > 51 for 500ms"},
        {"P*2 > 10 for 1h", "a7", "P * 2 > 10 for 1h"},
        {"V > 5 for 1500ms", "a7", "V > 5 for 1500ms"},
        {"V > 5 for 60s", "a7", "V > 5 for 1m"},
        {"V > 5 for 0s", "a7", "V > 5"},
        {"I silent 5s", "a7", "I silent 5s"},
        {"gone=probe-1 silent 500ms", "gone", "probe-1 silent 500ms"},
        {"sleepy = V silent 120m", "sleepy", "V silent 2h"},
        {"E silent-ish=V>1", "a7", ""}, // not a name: the whole is the condition, which is bad
        // The bound's unit, as the expression's unit is written, with or without a space and a prefix.
        {"V > 12.5V", "a7", "V > 12.5 V"},
        {"V > 12.5 V for 5s", "a7", "V > 12.5 V for 5s"},
        {"I < 500mA", "a7", "I < 0.5 A"},
        {"R >= 4.7 kOhm", "a7", "R >= 4700 Ohm"},
        {"T1 > 40degC for 2m", "a7", "T1 > 40 degC for 2m"},
        {"V > 5 formal", "a7", ""}, // a word that is no unit
    };
    for (const Case& c : cases) {
        const auto alarm = appa::watch::parse_alarm(c.text, all, "a7");
        // An empty condition marks a text that must be refused; there is no value to look at, so
        // the rest of the checks are skipped.
        if (c.condition.empty()) {
            EXPECT_FALSE(alarm) << c.text;
            continue;
        }
        ASSERT_TRUE(alarm) << c.text << ": " << alarm.error.message("--alarm");
        EXPECT_EQ(alarm.value->name, c.name);
        EXPECT_EQ(appa::watch::to_text(alarm.value->condition), c.condition);
        const auto again = appa::watch::parse_alarm(c.condition, all, "a7");
        ASSERT_TRUE(again) << c.condition;
        const auto& a = alarm.value->condition;
        const auto& b = again.value->condition;
        // The names are left out, since the written condition carries none and would get the
        // fallback. The bounds are compared exactly, so 500mA has to give the same double as 0.5
        // A, not merely a close one.
        EXPECT_TRUE(a.kind == b.kind && a.expr == b.expr && a.compare == b.compare && a.bound == b.bound &&
                    a.bound_unit == b.bound_unit && a.duration == b.duration)
            << c.text;
    }
}

TEST(ParseAlarm, BadConditionsSayWhereAndWhy) {
    const Names all{names.meters, names.calcs, names.calcs.size()};
    // A word joined to the number is read as the bound's unit, so 5Vx fails at offset 5 for its
    // unit; after a space the word could also be "for", and the words list what may follow. A
    // prefix is not accepted on every unit: mA is fine, mdegC is not. 8761h is one hour above the
    // limit. The duration of twenty nines does not fit in 64 bits and must be reported as too
    // long, not wrap round to a small one.
    const Bad cases[] = {
        {"V", 1, "expected <, <=, > or >= after the expression"},
        {"V 5", 2, "expected <, <=, > or >= after the expression, found '5'"},
        {"V == 5", 2, "'==' is no comparison: use <, <=, > or >="},
        {"V != 5", 2, "'!=' is no comparison"},
        {"V > I", 4, "expected a number after '>': to compare two values, compare their difference with 0"},
        {"V >", 3, "expected a number after '>'"},
        {"V > 5_", 4, "expected a number after '>', found '5_'"},
        {"V > 5Vx", 5, "'Vx' is no unit of the bound"},
        {"V > 5mdegC", 5, "'mdegC' is no unit of the bound"},
        {"V > 5 Vx", 6, "expected a unit, 'for DURATION' or the end, found 'Vx'"},
        {"V > 5 V V", 8, "expected 'for DURATION' or the end, found 'V'"},
        {"V > 5 for", 9, "expected a duration after 'for'"},
        {"V > 5 for 5", 10, "'5' is no duration: a whole number and ms, s, m or h"},
        {"V > 5 for 5 s", 10, "'5' is no duration"},
        {"V > 5 for 1.5s", 10, "'1.5s' is no duration"},
        {"V > 5 for 5d", 10, "'5d' is no duration"},
        {"V > 5 for 8761h", 10, "'8761h' is longer than the longest duration, 8760h"},
        {"V > 5 for 99999999999999999999ms", 10, "'99999999999999999999ms' is longer"},
        {"V > 5 extra", 6, "expected a unit, 'for DURATION' or the end, found 'extra'"},
        {"V > 5 for 5s 3", 13, "expected the end after the duration, found '3'"},
        {"P silent 5s", 0, "'P' is a calculated value: silent watches a meter"},
        {"X silent 5s", 0, "unknown meter 'X' (meters: V, I"},
        {"V silent", 8, "expected a duration after 'silent'"},
        {"V silent 5s for 2s", 12, "expected the end after the duration, found 'for'"},
        {"V.sub silent 5s", 6, "silent watches a meter: METER silent DURATION"},
        {"hot=", 4, "expected a value after '='"},
        {"X > 5", 0, "unknown name 'X'"},
    };
    for (const Bad& c : cases) {
        const auto alarm = appa::watch::parse_alarm(c.text, all, "a1");
        ASSERT_FALSE(alarm) << c.text;
        EXPECT_EQ(alarm.error.offset, c.offset) << c.text << ": " << alarm.error.words;
        EXPECT_EQ(alarm.error.words.substr(0, c.words.size()), c.words) << c.text;
    }
}

TEST(ParseAlarms, UnnamedAlarmsAreNamedByTheirPlaceAmongAll) {
    // Named alarms count towards the place as well, so the third alarm is a3 and not a2.
    const auto alarms = appa::watch::parse_alarms({"V>1", "hot=V>2", "V>3"}, {"V"}, {});
    ASSERT_TRUE(alarms) << alarms.error.message("--alarm");
    ASSERT_EQ(alarms.value->size(), 3u);
    EXPECT_EQ((*alarms.value)[0].name, "a1");
    EXPECT_EQ((*alarms.value)[1].name, "hot");
    EXPECT_EQ((*alarms.value)[2].name, "a3");

    const auto calc = appa::watch::parse_alarms({"P>1"}, {"V"}, {"P"});
    EXPECT_TRUE(calc) << "every calculated value is made before the alarms";

    // The second alarm would be named a2 by its place, but the first already took that name. This
    // is an error at the unnamed alarm; it is not moved on to a free number.
    const auto twice = appa::watch::parse_alarms({"a2=V>1", "V>2"}, {"V"}, {});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error.text, "V>2");
    EXPECT_EQ(twice.error.words, "'a2' is already an alarm's name");

    // Seventeen equal conditions do not clash with each other, because their places give them
    // different names. What is left to complain about is their number.
    const auto many = appa::watch::parse_alarms(std::vector<std::string>(17, "V>1"), {"V"}, {});
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error.words, "at most 16 alarms");
}

TEST(Names, AreOneToSixteenLettersDigitsUnderscoresOrMinus) {
    // The last name has exactly sixteen characters. A name may start with a digit or be nothing
    // but one.
    for (const char* good : {"V", "m1", "probe-1", "T_2", "1", "ABCDEFGHIJKLMNOP"}) {
        EXPECT_TRUE(appa::watch::is_name(good)) << good;
    }
    // The second has seventeen characters. A dot and an equals sign are refused because they have
    // their own meaning in an expression: the dot leads to .sub, and '=' ends the name.
    for (const char* bad : {"", "ABCDEFGHIJKLMNOPQ", "V.sub", "a b", "x=y", "µ"}) {
        EXPECT_FALSE(appa::watch::is_name(bad)) << bad;
    }
}

} // namespace
