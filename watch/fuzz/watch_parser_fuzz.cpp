// libFuzzer target: the parsers of --calc and --alarm over any bytes, and the evaluation of what they
// accept. A finding is a crash, a sanitizer report, or one of the promises in appa/watch.h broken:
// errors and trees within the text, trees no deeper than the limit, to_text parsed again to the same
// tree or condition, and no NaN or infinity as a value.
#include "appa/watch.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace appa::watch;

// Aborting is what makes libFuzzer report a finding and keep the input that caused it.
void check(bool kept, const char* promise) {
    if (!kept) {
        std::fprintf(stderr, "broken promise: %s\n", promise);
        std::abort();
    }
}

// Names with a '-' and a digit first, beside plain ones: where a name ends is the parser's hardest part.
const Names calc_names{{"V", "I", "T1", "T2", "probe-1", "probe", "2nd"}, {"P", "Q", "E"}, 1};
// All calculated values count as made here, so an alarm may use P, Q and E. In calc_names just P
// is made, so an expression naming Q or E takes the error path. The order of these two definitions
// matters, since this one copies from the other.
const Names alarm_names{calc_names.meters, calc_names.calcs, calc_names.calcs.size()};

// A number or name alone has depth 0, "1 + 2" has 1 and "-(1 + 2)" has 2. Parentheses have no node
// of their own, so they do not count here.
std::size_t depth(const Expr& expr) {
    std::size_t deepest = 0;
    for (const Expr& arg : expr.args) {
        deepest = std::max(deepest, depth(arg) + 1);
    }
    return deepest;
}

bool within(const Expr& expr, std::size_t size) {
    // An offset equal to the size is allowed: it is the end of the text.
    if (expr.offset > size) {
        return false;
    }
    for (const Expr& arg : expr.args) {
        if (!within(arg, size)) {
            return false;
        }
    }
    return true;
}

void check_error(const Error& error, std::string_view text) {
    check(error.text == text, "an error holds the text");
    check(error.offset <= text.size(), "an error's offset lies within the text");
    check(!error.words.empty(), "an error has words");
    check(error.message("--calc").find('^') != std::string::npos, "a message points at the place");
}

void check_tree(const Expr& expr, std::string_view text) {
    check(within(expr, text.size()), "a tree's offsets lie within the text");
    check(depth(expr) <= max_depth, "a tree is no deeper than max_depth");
}

// A round with the inputs' values, units and gaps drawn from the input's hash.
Round round_from(std::uint32_t seed) {
    // The values are picked to reach the edges of the arithmetic: 0 for divisions, negative
    // numbers for roots, and 1e300 and 1e-300 for results beyond the range of a double.
    static const double numbers[] = {0, 1, -1.5, 12, 1e-300, 1e300, -1e300, 0.001};
    static const char* units[] = {"", "V", "A", "Ohm", "W", "s", "Hz", "degC", "degF", "%", "dB", "dBm", "F"};
    Round round;
    for (const std::string& meter : calc_names.meters) {
        for (const std::string& name : {meter, meter + ".sub"}) {
            seed = seed * 1103515245u + 12345u;
            // The lowest bits of such a generator repeat after a few steps, so they are dropped.
            const std::uint32_t draw = seed >> 8;
            if (draw % 5 == 0) {
                round.set_missing(name, "is OL");
            } else {
                // A draw of 101 is no multiple of 5, so it gives a value: 101 % 8 = 5 picks 1e300,
                // and 101 / 8 = 12 picks "F". Both divisors must match the table sizes, and every
                // unit text must be one that Unit::named knows, as the result is dereferenced
                // unchecked.
                round.set(name, {numbers[draw % 8], *Unit::named(units[(draw / 8) % 13])});
            }
        }
    }
    for (const char* calc : {"P", "Q", "E"}) {
        seed = seed * 1103515245u + 12345u;
        // Calculated values get a number in every round; missing inputs come from the meters.
        round.set(calc, {numbers[(seed >> 8) % 8], *Unit::named(units[(seed >> 12) % 13])});
    }
    return round;
}

void check_outcome(const Outcome& outcome, std::string_view text) {
    if (outcome.kind == Outcome::Kind::value) {
        check(std::isfinite(outcome.value.number), "a value is a finite number");
        check(outcome.status().empty(), "a value has no status");
        return;
    }
    // Missing values and unit errors both need a reason, but a unit error alone also has a place
    // in the text.
    check(!outcome.why.empty() && outcome.status().starts_with("no value: "), "no value says why");
    if (outcome.kind == Outcome::Kind::unit_error) {
        check_error(outcome.error, text);
    }
}

void fuzz_calc(std::string_view text, const Round& round) {
    const Parsed<Calc> calc = parse_calc(text, calc_names);
    if (!calc) {
        check_error(calc.error, text);
        return;
    }
    check(is_name(calc.value->name), "a calculated value's name is a name");
    check_tree(calc.value->expr, text);
    const std::string printed = calc.value->name + "=" + to_text(calc.value->expr);
    const Parsed<Calc> again = parse_calc(printed, calc_names);
    // Comparing trees ignores offsets, so the printed form may space its tokens differently from
    // the input.
    check(again.value && again.value->expr == calc.value->expr, "to_text parses again to the same tree");
    // Evaluation gets the original text, not the printed one, because the first tree's offsets
    // point into it.
    check_outcome(evaluate(calc.value->expr, text, round), text);
}

void fuzz_alarm(std::string_view text, const Round& round) {
    const Parsed<Alarm> alarm = parse_alarm(text, alarm_names, "a1");
    if (!alarm) {
        check_error(alarm.error, text);
        return;
    }
    check(is_name(alarm.value->name), "an alarm's name is a name");
    const Condition& condition = alarm.value->condition;
    check_tree(condition.expr, text);
    const Parsed<Alarm> again = parse_alarm(to_text(condition), alarm_names, "a1");
    // A failure aborts here, so the value can be dereferenced below.
    check(again.value.has_value(), "to_text of a condition parses again");
    const Condition& other = again.value->condition;
    // unit_offset is left out of the comparison, since the unit may stand elsewhere in the printed
    // text.
    check(other.kind == condition.kind && other.expr == condition.expr &&
              other.compare == condition.compare && other.bound == condition.bound &&
              other.bound_unit == condition.bound_unit && other.duration == condition.duration,
          "to_text parses again to the same condition");
    const Outcome outcome = evaluate(condition.expr, text, round);
    check_outcome(outcome, text);
    AlarmRules rules(condition.duration);
    const bool held = holds(condition, outcome);
    rules.step(Time{}, held);
    // The second step comes exactly one duration after the first. With "for 5s" a condition that
    // holds raises nothing at first and raises now; without a duration the first step has already
    // raised it, so this one reports no change.
    const AlarmRules::Change later = rules.step(Time{} + condition.duration, held);
    check(rules.raised() == held &&
              (later == AlarmRules::Change::raised) == (held && condition.duration.count() > 0),
          "a condition that held for its duration raises its alarm");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes have no terminating zero and may contain zeros, so the view takes its length from
    // size.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The round is derived from the input's bytes alone, so replaying a saved input gives the same
    // readings and the same result.
    std::uint32_t seed = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        seed = (seed ^ data[i]) * 16777619u;
    }
    const Round round = round_from(seed);
    fuzz_calc(text, round);
    fuzz_alarm(text, round);
    return 0;
}
