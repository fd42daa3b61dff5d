/*
 * Feeds each round of meter rows to the watch library and turns its results into calculated
 * values, alarm bits, notices and the figures of the closing summary. The constructor parses the
 * options once and throws UsageError on a bad one; after that step() is called for each round, in
 * time order, and fills in the round it is given. Calculations and alarms are known by their
 * index, which is the same in the library's results and in the vectors kept here. The other
 * methods put a notice, or the totals so far, into words.
 */
#include "watcher.h"

#include "appa/tables.h"

#include <limits>

#include <algorithm>

namespace appa_log {

namespace watch = appa::watch;

namespace {

// The meter's value as the watch library takes it: a live value in base units, or why there is none.
void tell(watch::Round& into, const std::string& name, const Row& row) {
    // Every path below sets both names, to a value or to a reason, so an expression that uses
    // either can tell why it has none.
    const std::string sub = name + ".sub";
    if (!row.reading) {
        into.set_missing(name, status_why(row.status));
        into.set_missing(sub, status_why(row.status));
        return;
    }
    const appa::DisplayedReading shown = appa::displayed(*row.reading, appa::Symbols::ascii);
    const auto set = [&](const std::string& which, const appa::Display& display) {
        if (const std::optional<watch::Unit> unit = watch::Unit::named(appa::base_unit_text(display.unit))) {
            // The decimals move with the unit's power of ten. 12.34 mV has 2 decimals and power
            // -3, so 0.01234 V gets 2 + 3 = 5; 1.234 kΩ has 3 and power 3, so 1234 Ω gets 0.
            into.set(which, {base_number(display), *unit, display.decimals - appa::unit_power(display.unit)});
        } else {
            // A unit that the library cannot name has no place in its arithmetic, so the value
            // counts as missing, with that as the reason.
            into.set_missing(which, watch::say(watch::Why::own_unit));
        }
    };
    if (live_value(row)) {
        set(name, row.reading->main);
    } else if (shown.main.overload) {
        into.set_missing(name, status_why(Status::overload));
    } else {
        // A word in place of the digits, or a held value: what the display adds says which.
        const std::string word = annotation(row, appa::Symbols::ascii);
        // With no word to quote, the row's status is the reason.
        into.set_missing(name, word.empty() ? std::string(status_why(row.status)) : watch::say(watch::Why::shows, word));
    }
    // The sub display is judged on its own, so it can have a value while the main one has none. An
    // overload or a display without digits gives a reason instead.
    if (shown.sub && !shown.sub->overload && !shown.sub->value.empty()) {
        set(sub, row.reading->sub);
    } else {
        into.set_missing(sub, shown.sub && shown.sub->overload ? std::string(status_why(Status::overload))
                                                               : watch::say(watch::Why::no_digits));
    }
}

// A null or empty unit, as a ratio of like units may have, leaves the number alone.
std::string with_unit(double number, const std::string* unit, int decimals) {
    const std::string text = watch::value_text(watch::Value{number, {}, decimals});
    return unit == nullptr || unit->empty() ? text : text + " " + *unit;
}

// Calculations are parsed before alarms because an alarm's condition may use their names. It runs
// while the Watcher's members are being initialised, so a bad option means that no Watcher comes
// to exist.
watch::Watch make_watch(const Options& options, const std::vector<std::string>& meters) {
    watch::Parsed<std::vector<watch::Calc>> calcs = watch::parse_calcs(options.calcs, meters);
    if (!calcs) {
        throw UsageError(options.where(calcs.error.text) + calcs.error.message("--calc"));
    }
    std::vector<std::string> names;
    for (const watch::Calc& calc : *calcs.value) {
        names.push_back(calc.name);
    }
    watch::Parsed<std::vector<watch::Alarm>> alarms = watch::parse_alarms(options.alarms, meters, names);
    if (!alarms) {
        throw UsageError(options.where(alarms.error.text) + alarms.error.message("--alarm"));
    }
    return watch::Watch(std::move(*calcs.value), std::move(*alarms.value));
}

} // namespace

Watcher::Watcher(const Options& options, const std::vector<std::string>& meters)
    : watch_(make_watch(options, meters)), record_text_(options.record_when), meters_(meters) {
    std::vector<std::string> names;
    // calcs_ and alarms_ are filled in the library's order. Their expressions are the library's
    // wording of what it parsed, not the text the user typed.
    for (const watch::Calc& calc : watch_.calcs()) {
        calcs_.push_back({calc.name, watch::to_text(calc.expr)});
        names.push_back(calc.name);
    }
    if (!record_text_.empty()) {
        watch::Parsed<watch::Condition> condition =
            watch::parse_condition(record_text_, {meters, names, names.size()});
        if (!condition) {
            throw UsageError(condition.error.message("--record-when"));
        }
        record_when_ = std::move(*condition.value);
    }
    for (const watch::Alarm& alarm : watch_.alarms()) {
        alarms_.push_back({alarm.name, watch::to_text(alarm.condition)});
    }
    // Sized once, here: step() uses the library's indexes on both without a check.
    summaries_.resize(calcs_.size());
    shown_.resize(alarms_.size());
}

// Sets the round's calculated values and alarm bits, and returns what happened: notices, updates,
// any unit error and whether the record condition holds. With nothing to watch, the round is left
// as it came.
Watcher::Step Watcher::step(Round& round) {
    Step step;
    if (!watching()) {
        return step;
    }
    watch::Round values;
    // Rows are matched to meters by position, and the shorter of the two lists ends the loop.
    for (std::size_t i = 0; i < round.rows.size() && i < meters_.size(); ++i) {
        tell(values, meters_[i], round.rows[i]);
    }
    // Only the times between rounds count, and the rounds' times lie on the run's one grid.
    const watch::Time now(std::chrono::duration_cast<watch::Time::duration>(round.time.time_since_epoch()));
    const watch::Watch::Result result = watch_.step(now, values);
    // Keeps only the round's first unit error, in the order calculations, alarms, record
    // condition, so that one mistake is not told several times.
    const auto unit_error = [&](const watch::Outcome& outcome, const char* option) {
        if (outcome.kind == watch::Outcome::Kind::unit_error && step.unit_error.empty()) {
            // The units are the meters' own: known only once each shows a live value.
            step.unit_error = outcome.error.message(option) + "\n  in the units of the first round (" +
                              iso_time(round.time) + ") in which every meter in it shows a live value";
        }
    };
    std::vector<CalcValue> calcs;
    for (std::size_t i = 0; i < result.calcs.size(); ++i) {
        const watch::Outcome& outcome = result.calcs[i];
        unit_error(outcome, "--calc");
        CalcValue calc;
        CalcSummary& summary = summaries_[i];
        if (outcome.kind == watch::Outcome::Kind::value) {
            calc.value = outcome.value.number;
            calc.decimals = outcome.value.decimals;
            calc.text = texts_.find(outcome.value.unit.text());
            // Figures are kept apart by unit, since a calculation's unit can change when a meter
            // is switched, and volts and amperes have no common mean. The units are compared as
            // pointers, which relies on texts_ giving one address for one text.
            auto figures = std::find_if(summary.units.begin(), summary.units.end(),
                                        [&](const Figures& each) { return each.unit == calc.text; });
            if (figures == summary.units.end()) {
                figures = summary.units.insert(summary.units.end(), Figures{calc.text});
            }
            // The first value of a unit is taken as it is, not compared with the initial fields: 5
            // then 3 gives min 5, then 3, while max stays 5. These lines test the count, so it
            // must be raised after them.
            figures->min = figures->values == 0 ? calc.value : std::min(figures->min, calc.value);
            figures->max = figures->values == 0 ? calc.value : std::max(figures->max, calc.value);
            figures->decimals = figures->values == 0 ? calc.decimals : std::max(figures->decimals, calc.decimals);
            figures->sum += calc.value;
            ++figures->values;
        } else {
            calc.value = std::numeric_limits<double>::quiet_NaN();
            // Without a value, the text says why there is none; with one, it is the unit.
            calc.text = texts_.find(outcome.status());
            ++summary.missing;
        }
        calcs.push_back(calc);
    }
    round.calcs = CalcValues(calcs, texts_);
    for (const watch::Outcome& outcome : result.alarms) {
        unit_error(outcome, "--alarm");
    }
    if (record_when_) {
        // After the calculated values, which `values` holds now.
        const watch::Outcome outcome = watch::evaluate(record_when_->expr, record_text_, values);
        unit_error(outcome, "--record-when");
        step.record_holds = watch::holds(*record_when_, outcome);
    }
    // Bit i stands for alarm i, so alarms 0 and 2 raised give 1 + 4 = 5. The field has 16 bits,
    // for alarms 0 to 15.
    round.alarms = 0;
    for (std::size_t i = 0; i < watch_.alarms().size(); ++i) {
        if (watch_.rules(i).raised()) {
            round.alarms = static_cast<std::uint16_t>(round.alarms | (1u << i));
        }
    }
    for (const watch::Watch::Change& change : result.changes) {
        const bool raised = change.change == watch::AlarmRules::Change::raised;
        step.raised = step.raised || raised;
        step.notices.push_back({change.alarm, raised, round.time, watch::value_text(change.value)});
        // Remembers the time and the value just told. It must come before the loop below, which
        // then adds no update in the same round unless the value's text differs.
        shown_[change.alarm] = {round.time, step.notices.back().value};
    }
    // A raised alarm goes on telling what its expression comes to, so that nobody reads a cause that
    // has passed ("R lost its port" after the port came back and the meter stopped answering).
    for (std::size_t i = 0; i < result.alarms.size(); ++i) {
        if (!watch_.rules(i).raised()) {
            continue;
        }
        std::string value = watch::value_text(result.alarms[i]);
        // Texts are compared, not numbers, so a change too small to show makes no update.
        if (value != shown_[i].second) {
            shown_[i].second = value;
            // An update keeps the time at which the alarm was raised, not this round's. The value
            // is copied to shown_ before it is moved away.
            step.updates.push_back({i, true, shown_[i].first, std::move(value), true});
        }
    }
    return step;
}

// notice.alarm is an index into alarms_, used unchecked here and in the methods below, so the
// notice must come from this Watcher's own step().
std::string Watcher::what(const AlarmNotice& notice) const {
    return alarms_[notice.alarm].name + " " + std::string(alarm_state_text(notice.raised));
}

const std::string& Watcher::alarm_name(const AlarmNotice& notice) const {
    return alarms_[notice.alarm].name;
}

std::string Watcher::line(const AlarmNotice& notice) const {
    return iso_time(notice.time) + " alarm " + what(notice) + ": " + alarms_[notice.alarm].condition + " (" +
           notice.value + ")";
}

// The same facts as line() gives, as separate name and value pairs.
std::vector<std::pair<std::string, std::string>> Watcher::environment(const AlarmNotice& notice) const {
    return {{"APPA_ALARM", alarms_[notice.alarm].name},
            {"APPA_ALARM_STATE", std::string(alarm_state_text(notice.raised))},
            {"APPA_ALARM_CONDITION", alarms_[notice.alarm].condition},
            {"APPA_ALARM_VALUE", notice.value},
            {"APPA_ALARM_TIME", iso_time(notice.time)}};
}

// One line for each calculation, then one for each alarm. A calculation reads like "P = U * I: 3
// values: min ..., max ..., mean ...; none in 1 round", or "P = U * I: no value in 4 rounds". It
// changes nothing, so it can be called at any time.
std::string Watcher::summary() const {
    std::string text;
    for (std::size_t i = 0; i < calcs_.size(); ++i) {
        const CalcSummary& summary = summaries_[i];
        text += calcs_[i].name + " = " + calcs_[i].expression + ":";
        const auto rounds = [](std::uint64_t n) {
            return std::to_string(n) + (n == 1 ? " round" : " rounds");
        };
        if (summary.units.empty()) {
            text += " no value";
        }
        // An entry is made only when a value is counted, so `values` is at least 1 and the mean
        // does not divide by zero. With several units, "; " separates their figures. watch::exact
        // is a mark, not a count of digits, so the mean keeps it as it is.
        for (const Figures& figures : summary.units) {
            text += (&figures == &summary.units.front() ? " " : "; ") + std::to_string(figures.values) +
                    (figures.values == 1 ? " value" : " values") + ": min " +
                    with_unit(figures.min, figures.unit, figures.decimals) + ", max " +
                    with_unit(figures.max, figures.unit, figures.decimals) + ", mean " +
                    // One digit more than its values hold: the mean of many is known better than each.
                    with_unit(figures.sum / double(figures.values), figures.unit,
                              figures.decimals == watch::exact ? watch::exact : figures.decimals + 1);
        }
        if (summary.missing > 0) {
            text += (summary.units.empty() ? " in " : "; none in ") + rounds(summary.missing);
        }
        text += "\n";
    }
    for (std::size_t i = 0; i < alarms_.size(); ++i) {
        // Counts how often the alarm was raised, not the rounds it stayed so.
        const std::uint64_t times = watch_.rules(i).times_raised();
        text += "alarm " + alarms_[i].name + " (" + alarms_[i].condition + "): raised " +
                std::to_string(times) + (times == 1 ? " time" : " times") +
                (watch_.rules(i).raised() ? ", raised at the end" : "") + "\n";
    }
    return text;
}

} // namespace appa_log
