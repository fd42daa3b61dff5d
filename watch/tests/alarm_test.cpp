// The alarms' rules on a clock the test owns: each row is one round at a time in milliseconds, whether
// the condition held in it, and what the rules said.
#include "appa/watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using appa::watch::AlarmRules;
using appa::watch::Outcome;
using appa::watch::Round;
using appa::watch::Unit;
using Change = AlarmRules::Change;

appa::watch::Time ms(long long count) {
    return appa::watch::Time{} + std::chrono::milliseconds(count);
}

// One row of a table: the input of a round and what is expected right after it.
struct Moment {
    long long at; // ms
    bool holds;
    Change change;
    bool raised; // after the round
};

// One AlarmRules lives through the whole table, so each row depends on those before it and their
// order matters. The trace names the row's time when an expectation fails.
void play(const std::vector<Moment>& rows, std::chrono::milliseconds duration) {
    AlarmRules rules(duration);
    std::uint64_t raised = 0;
    for (const Moment& moment : rows) {
        SCOPED_TRACE("at " + std::to_string(moment.at) + " ms");
        EXPECT_EQ(rules.step(ms(moment.at), moment.holds), moment.change);
        EXPECT_EQ(rules.raised(), moment.raised);
        // Adds 1 only in rows that expect a raise. A clear leaves the count alone, so
        // times_raised() is held to a running total.
        raised += moment.change == Change::raised;
        EXPECT_EQ(rules.times_raised(), raised);
    }
}

// The empty braces at the end are a duration of zero. The second raise, at 2500, takes the
// expected count to 2.
TEST(AlarmRules, WithoutADurationRaiseAndClearInTheRoundItself) {
    play({{0, false, Change::none, false},
          {500, true, Change::raised, true},
          {1000, true, Change::none, true},
          {1500, false, Change::cleared, false},
          {2000, false, Change::none, false},
          {2500, true, Change::raised, true}},
         {});
}

// The duration is inclusive: held since 0, the alarm is still quiet at 1999 and raises at 2000.
// Clearing mirrors this: not held since 4000, it stays raised at 5500 and clears at 6000. The hold
// at 6500 is broken at 7000, so the next raise counts from 7500 and comes at 9500.
TEST(AlarmRules, RaiseOnceHeldForTheDurationAndClearOnceNotHeldForAsLong) {
    play({{0, true, Change::none, false},
          {1000, true, Change::none, false},
          {1999, true, Change::none, false},
          {2000, true, Change::raised, true},
          {2500, false, Change::none, true},
          // Held again before the two seconds were out: the time not held starts anew.
          {3000, true, Change::none, true},
          {4000, false, Change::none, true},
          {5500, false, Change::none, true},
          {6000, false, Change::cleared, false},
          {6500, true, Change::none, false},
          {7000, false, Change::none, false},
          {7500, true, Change::none, false},
          {9500, true, Change::raised, true}},
         std::chrono::seconds(2));
}

// At 5000 the previous round is already 5 s back, longer than the duration, yet nothing is raised:
// the gap before the first holding round does not count. The time runs from 5000, so 10000 raises.
// Clearing works alike from 15000.
TEST(AlarmRules, AConditionHoldsFromTheFirstRoundItIsSeenTo) {
    // Rounds far apart: 5 s between them, a duration of 3 s.
    play({{0, false, Change::none, false},
          {5000, true, Change::none, false},
          {10000, true, Change::raised, true},
          {15000, false, Change::none, true},
          {20000, false, Change::cleared, false}},
         std::chrono::seconds(3));
}

// Builds a watch from option texts over the meters V and I, the same names round_of fills in. The
// calcs are parsed first because the alarms may refer to them by name.
appa::watch::Watch watch_of(const std::vector<std::string>& calcs, const std::vector<std::string>& alarms) {
    const std::vector<std::string> meters{"V", "I"};
    auto parsed_calcs = appa::watch::parse_calcs(calcs, meters);
    EXPECT_TRUE(parsed_calcs) << parsed_calcs.error.message("--calc");
    std::vector<std::string> calc_names;
    for (const auto& calc : *parsed_calcs.value) {
        calc_names.push_back(calc.name);
    }
    auto parsed_alarms = appa::watch::parse_alarms(alarms, meters, calc_names);
    EXPECT_TRUE(parsed_alarms) << parsed_alarms.error.message("--alarm");
    return appa::watch::Watch(*parsed_calcs.value, *parsed_alarms.value);
}

// A round in which V and I are live with these values, or say why they are not.
Round round_of(std::optional<double> volts, std::optional<double> amperes) {
    Round round;
    if (volts) {
        round.set("V", {*volts, *Unit::named("V")});
    } else {
        // This reason comes back in the text of a change, as in "no value: V has no answer".
        round.set_missing("V", "has no answer");
    }
    if (amperes) {
        round.set("I", {*amperes, *Unit::named("A")});
    } else {
        round.set_missing("I", "is OL");
    }
    return round;
}

// What the watch told in each round: "NAME raised VALUE", one per change.
std::vector<std::string>
run(appa::watch::Watch& watch,
    const std::vector<std::tuple<long long, std::optional<double>, std::optional<double>>>& rounds) {
    std::vector<std::string> told;
    for (const auto& [at, volts, amperes] : rounds) {
        Round round = round_of(volts, amperes);
        // A fresh round goes in each time, while the watch keeps its alarms' state between rounds.
        // A round without changes adds nothing to the list.
        for (const auto& change : watch.step(ms(at), round).changes) {
            told.push_back(std::to_string(at) + " " + watch.alarms()[change.alarm].name + " " +
                           std::string(appa::watch::change_text(change.change)) + " " +
                           appa::watch::value_text(change.value));
        }
    }
    return told;
}

// P is 4.8 W at 0 and 6 W from 500, so "hot" raises at 1500, after its 1 s. At 2000 it is 5.5 W,
// still above 5, while V reaches 11 and raises the second alarm, which has no name in its text and
// goes by a2. P falls to 1.2 W at 2500, and "hot" clears 1 s later.
TEST(Watch, AlarmsOnACalculatedValueTellTheValueThatMadeTheChange) {
    auto watch = watch_of({"P=V*I"}, {"hot=P > 5 for 1s", "V <= 11"});
    EXPECT_EQ(run(watch, {{0, 12, 0.4},
                          {500, 12, 0.5},
                          {1000, 12, 0.5},
                          {1500, 12, 0.5},
                          {2000, 11, 0.5},
                          {2500, 12, 0.1},
                          {3000, 12, 0.1},
                          {3500, 12, 0.1}}),
              (std::vector<std::string>{"1500 hot raised 6 W", "2000 a2 raised 11 V", "2500 a2 cleared 12 V",
                                        "3500 hot cleared 1.2 W"}));
    EXPECT_EQ(watch.rules(0).times_raised(), 1u);
    EXPECT_FALSE(watch.rules(1).raised());
}

TEST(Watch, AConditionWithoutAValueDoesNotHold) {
    auto watch = watch_of({"P=V*I"}, {"P > 5"});
    EXPECT_EQ(run(watch, {{0, 12, 1}, {500, 12, std::nullopt}}),
              (std::vector<std::string>{"0 a1 raised 12 W", "500 a1 cleared no value: I is OL"}));
}

TEST(Watch, EachAlarmsExpressionComesOutEveryRoundWithItsUnitError) {
    auto watch = watch_of({}, {"V > 5", "V + I > 5"});
    Round round = round_of(12, 1);
    const auto result = watch.step(ms(0), round);
    ASSERT_EQ(result.alarms.size(), 2u);
    EXPECT_EQ(appa::watch::value_text(result.alarms[0]), "12 V");
    EXPECT_EQ(result.alarms[1].kind, Outcome::Kind::unit_error);
    // Characters count from 1, so 3 is the plus sign, and the caret stands below it after the
    // two-space indent.
    EXPECT_EQ(result.alarms[1].error.message("--alarm"),
              "--alarm V + I > 5: cannot add A to V at character 3\n"
              "  V + I > 5\n"
              "    ^");
    // Only "V > 5" changes state; the alarm with the unit error reports its error without raising.
    ASSERT_EQ(result.changes.size(), 1u);
}

// A bound written in a unit holds the expression to it: in another unit the alarm is a unit error, at
// the place of the bound's unit.
TEST(Watch, ABoundsUnitIsCheckedAgainstTheExpressions) {
    // The bound's unit may follow the number directly or after a space. P comes out in W, so a
    // bound in V cannot be compared with it.
    auto watch = watch_of({"P=V*I"}, {"V > 12.5V", "P > 2 V"});
    Round round = round_of(12, 1);
    const auto result = watch.step(ms(0), round);
    ASSERT_EQ(result.alarms.size(), 2u);
    EXPECT_EQ(appa::watch::value_text(result.alarms[0]), "12 V");
    EXPECT_EQ(result.alarms[1].kind, Outcome::Kind::unit_error);
    EXPECT_EQ(result.alarms[1].error.message("--alarm"),
              "--alarm P > 2 V: the bound is in V, the expression in W at character 7\n"
              "  P > 2 V\n"
              "        ^");
}

TEST(Watch, ASilentMeterRaisesOnceWithoutAValueForTheDuration) {
    auto watch = watch_of({}, {"gone=V silent 2s", "I silent 0s"});
    EXPECT_EQ(run(watch, {{0, std::nullopt, 1},
                          {1000, std::nullopt, 1},
                          {2000, std::nullopt, 1},
                          {2500, 12, std::nullopt},
                          {3000, 12, 1},
                          {4000, 12, 1},
                          {4500, 12, 1}}),
              (std::vector<std::string>{"2000 gone raised no value: V has no answer",
                                        "2500 a2 raised no value: I is OL", "3000 a2 cleared 1 A",
                                        "4500 gone cleared 12 V"}));
}

// The value equals the bound in the first four cases, which separates the strict comparisons from
// the inclusive ones. The last two cover a negative bound and one that differs from the value only
// in the sixth decimal. Neither the value nor the bounds are given a unit.
TEST(Condition, ComparisonsAtTheirBound) {
    Outcome five;
    five.kind = Outcome::Kind::value;
    five.value.number = 5;
    struct Case {
        const char* text;
        bool holds;
    };
    for (const Case& c : {Case{"V < 5", false}, Case{"V <= 5", true}, Case{"V > 5", false},
                          Case{"V >= 5", true}, Case{"V > -5", true}, Case{"V < 5.000001", true}}) {
        const auto alarm = appa::watch::parse_alarm(c.text, {{"V"}, {}, 0}, "a1");
        // Ends the test on a text that does not parse, before alarm.value is dereferenced below.
        ASSERT_TRUE(alarm);
        EXPECT_EQ(appa::watch::holds(alarm.value->condition, five), c.holds) << c.text;
    }
}

} // namespace
