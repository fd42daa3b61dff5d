/*
 * Turns one round of readings into calculated values and alarm changes. Watch::step evaluates the
 * calcs in order and writes each result back into the round, so that later calcs and then the
 * alarms can read it by name. holds reduces an alarm's outcome to yes or no, and AlarmRules
 * reports a change once that answer has lasted for the duration. The rules keep their state
 * between steps, so they count on times that do not run backwards.
 */
#include "appa/watch.h"

#include <algorithm>

namespace appa::watch {

// A silent condition holds on any outcome without a value. A comparison never holds on one, so a
// raised comparison alarm whose input goes missing clears after its duration.
bool holds(const Condition& condition, const Outcome& outcome) {
    if (condition.kind == Condition::Kind::silent) {
        return outcome.kind != Outcome::Kind::value;
    }
    if (outcome.kind != Outcome::Kind::value) {
        return false;
    }
    const double value = outcome.value.number;
    switch (condition.compare) {
    case Condition::Compare::less:
        return value < condition.bound;
    case Condition::Compare::less_equal:
        return value <= condition.bound;
    case Condition::Compare::greater:
        return value > condition.bound;
    case Condition::Compare::greater_equal:
        return value >= condition.bound;
    }
    return false;
}

AlarmRules::Change AlarmRules::step(Time now, bool holds) {
    if (!started_ || holds != holding_) {
        started_ = true;
        holding_ = holds;
        since_ = now;
    }
    // The duration delays raising and clearing alike. With 5 s, a condition that begins to hold at
    // 10 s is raised by the first step at 15 s or later; one opposite answer in between restarts
    // the wait. A duration of 0 lets the change through in the same step.
    if (holding_ == raised_ || now - since_ < duration_) {
        return Change::none;
    }
    raised_ = holding_;
    if (raised_) {
        ++times_raised_;
        return Change::raised;
    }
    return Change::cleared;
}

std::string_view change_text(AlarmRules::Change change) {
    switch (change) {
    case AlarmRules::Change::raised:
        return "raised";
    case AlarmRules::Change::cleared:
        return "cleared";
    default:
        return "";
    }
}

Outcome evaluate(const Condition& condition, std::string_view text, const Round& round) {
    Outcome outcome = evaluate(condition.expr, text, round);
    // Without a unit of its own, the bound is compared with the bare number, whatever unit the
    // expression has.
    if (outcome.kind == Outcome::Kind::value && condition.bound_unit && outcome.value.unit != *condition.bound_unit) {
        const std::string bound = condition.bound_unit->text(), value = outcome.value.unit.text();
        outcome.kind = Outcome::Kind::unit_error;
        outcome.why = "the bound is in " + (bound.empty() ? std::string("a plain number") : bound) +
                      ", the expression in " + (value.empty() ? std::string("a plain number") : value);
        outcome.error = {std::string(text), std::min(condition.unit_offset, text.size()), outcome.why};
    }
    return outcome;
}

Watch::Watch(std::vector<Calc> calcs, std::vector<Alarm> alarms)
    : calcs_(std::move(calcs)), alarms_(std::move(alarms)) {
    // rules_[i] belongs to alarms_[i]; step pairs them by index.
    for (const Alarm& alarm : alarms_) {
        rules_.emplace_back(alarm.condition.duration);
    }
}

Watch::Result Watch::step(Time now, Round& round) {
    Result result;
    for (const Calc& calc : calcs_) {
        Outcome outcome = evaluate(calc.expr, calc.text, round);
        Round::Entry entry;
        if (outcome.kind == Outcome::Kind::value) {
            entry.value = outcome.value;
        } else if (outcome.kind == Outcome::Kind::missing) {
            entry.why = outcome.why;
        } else {
            // An alarm that reads this calc repeats the stored reason, so the calc's name goes in
            // front to show where the unit error arose.
            entry.why = say(Why::in_calc, calc.name, outcome.why);
        }
        round.entries_.insert_or_assign(calc.name, std::move(entry));
        result.calcs.push_back(std::move(outcome));
    }
    for (std::size_t i = 0; i < alarms_.size(); ++i) {
        const Condition& condition = alarms_[i].condition;
        const Outcome& outcome = result.alarms.emplace_back(evaluate(condition, alarms_[i].text, round));
        const AlarmRules::Change change = rules_[i].step(now, holds(condition, outcome));
        if (change != AlarmRules::Change::none) {
            result.changes.push_back({i, change, outcome});
        }
    }
    return result;
}

} // namespace appa::watch
