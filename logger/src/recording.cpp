/*
 * Connects the recorder's rules, which know only times and numbers, with the rounds themselves.
 * Each round is added to a queue under the next number, the rules answer with a range of numbers,
 * and that range is turned into pointers into the queue. The queue and the rules must therefore
 * count alike, one number a round. Both a round and the end of the run pass through tell(), which
 * words what started or ended and lists the recordings that changed.
 */
#include "recording.h"

#include "ring.h"
#include "row.h"

#include "appa/watch.h"

namespace appa_log {

namespace {

std::string rounds_text(std::uint64_t rounds) {
    return std::to_string(rounds) + (rounds == 1 ? " round" : " rounds");
}

} // namespace

// A fixed number of rounds times the interval, cut to whole milliseconds: twice the interval
// reaches twice as far back.
std::chrono::milliseconds held_span(Seconds interval) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(interval * double(Ring::day_at_fastest));
}

Recorder::Recorder(std::string condition, std::chrono::milliseconds held_for, const Options& options)
    : condition_(std::move(condition)), csv_(options.csv),
      rules_({options.record_before.value_or(default_before), options.record_after.value_or(default_after),
              held_for}) {
    const std::chrono::milliseconds span = held_span(options.interval);
    const std::chrono::milliseconds before = options.record_before.value_or(default_before);
    // A recording triggers only `held_for` after the condition began and reaches `before` ahead of
    // that beginning. With 30 s before and "for 2s", its first round is already 32 s old when it
    // is chosen, and must still be held.
    if (before + held_for > span) {
        namespace watch = appa::watch;
        throw UsageError("--before " + watch::duration_text(before) +
                         (held_for.count() > 0 ? " and the condition's " + watch::duration_text(held_for) + " reach"
                                               : std::string(" reaches")) +
                         " further back than the " + watch::duration_text(span) + " of rounds held at --interval " +
                         watch::value_text(watch::Value{options.interval.count(), {}}) +
                         ": give a shorter --before");
    }
}

Recorder::Step Recorder::add(const Round& round, bool holds) {
    // Rounds are let go at the start of a call, not at its end, because the rows returned by the
    // call before point into `held_`.
    while (!held_.empty() && first_held_ < rules_.oldest()) {
        held_.pop_front();
        ++first_held_;
    }
    held_.push_back(round);
    ++last_;
    Step step;
    const RecorderRules::Step told = rules_.step(round.time, last_, holds);
    // The front of `held_` has the number `first_held_`, so with 41 at the front, round 43 is at
    // index 2. A `first` of 0 means that there is nothing to write.
    for (std::uint64_t number = told.first; number != 0 && number <= told.last; ++number) {
        step.rows.push_back({&held_[number - first_held_], told.recording});
    }
    tell(step, told);
    return step;
}

Recorder::Step Recorder::finish() {
    Step step;
    RecorderRules::Step told;
    // With no recording going on this is 0, and the step stays empty; no rows are returned in
    // either case.
    told.ended = rules_.finish();
    tell(step, told);
    return step;
}

void Recorder::tell(Step& step, const RecorderRules::Step& told) {
    // One step can end a recording and start the next, so the end is told first and the lines keep
    // their order.
    if (const Recording* ended = told.ended != 0 ? rules_.find(told.ended) : nullptr) {
        step.ended.push_back(*ended);
        step.lines.push_back(iso_time(ended->end) + " recording " + std::to_string(ended->number) +
                             " ended: " + rounds_text(ended->rounds) + " from " + iso_time(ended->start) +
                             "\n");
    }
    step.changed = step.ended;
    if (const Recording* current = rules_.current()) {
        step.changed.push_back(*current);
    }
    if (told.started) {
        // A step that started a recording leaves it open, so current() isn't null here.
        const Recording& started = *rules_.current();
        step.lines.push_back(iso_time(started.trigger) + " recording " + std::to_string(started.number) +
                             " started: " + condition_ + "; its rounds from " + iso_time(started.start) +
                             "\n");
    }
}

// The time shown is the trigger's, not that of the earlier first round.
std::string Recorder::state() const {
    const Recording* current = rules_.current();
    if (current == nullptr) {
        return "waiting";
    }
    // The time of day of iso_time's "2026-03-01T14:05:09.042+01:00".
    return "recording " + std::to_string(current->number) + " since " + iso_time(current->trigger).substr(11, 8);
}

std::string Recorder::summary() const {
    // Taken from the rules' counters, since their list drops the oldest recordings once it is
    // full.
    const std::uint64_t made = rules_.made();
    return "--record-when " + condition_ + ": " + std::to_string(made) +
           (made == 1 ? " recording, " : " recordings, ") + rounds_text(rules_.rounds()) + "\n";
}

std::vector<std::pair<std::string, std::string>> Recorder::environment(const Recording& recording) const {
    return {{"APPA_RECORDING", std::to_string(recording.number)},
            {"APPA_RECORDING_START", iso_time(recording.start)},
            {"APPA_RECORDING_TRIGGER", iso_time(recording.trigger)},
            {"APPA_RECORDING_END", iso_time(recording.end)},
            {"APPA_RECORDING_ROUNDS", std::to_string(recording.rounds)},
            {"APPA_RECORDING_CONDITION", condition_},
            {"APPA_CSV", csv_}};
}

std::string Recorder::what(const Recording& recording) {
    return "recording " + std::to_string(recording.number);
}

} // namespace appa_log
