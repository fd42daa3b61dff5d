#include "recorder.h"

namespace appa_log {

RecorderRules::Step RecorderRules::step(Time now, std::uint64_t round, bool holds) {
    Step step;
    step.last = round;
    seen_.push_back({round, now});
    if (holds && !holding_) {
        since_ = now;
        triggered_ = false;
    }
    if (!holds && holding_ && triggered_ && open_) {
        ending_ = true;
        stopped_ = now;
    }
    holding_ = holds;
    // The recording going on takes rounds up to this moment.
    const Time until = stopped_ + settings_.after;

    if (holding_ && !triggered_ && now - since_ >= settings_.held_for) {
        triggered_ = true;
        const Time start = since_ - settings_.before;
        if (open_ && start <= until) {
            // It joins the recording going on, which takes the rounds it left out since its end.
            ending_ = false;
            write(step, written_ + 1, round, now);
        } else {
            if (open_) {
                end(step);
            }
            Recording recording;
            recording.number = numbered_after_ + ++made_;
            recording.trigger = now;
            std::uint64_t first = round;
            for (const Seen& seen : seen_) {
                if (seen.round > written_ && seen.time >= start) {
                    first = seen.round;
                    recording.start = seen.time;
                    break;
                }
            }
            recordings_.push_back(recording);
            if (recordings_.size() > listed) {
                recordings_.pop_front();
            }
            open_ = true;
            step.started = true;
            write(step, first, round, now);
        }
    } else if (open_) {
        if (!ending_ || now <= until) {
            write(step, round, round, now);
        } else {
            // Past its end, and over once no recording that may still start could reach back to it.
            if (holding_ ? earliest_start(now) > until : earliest_start(now) >= until) {
                end(step);
            }
        }
    }

    const Time keep_from = earliest_start(now);
    while (!seen_.empty() && seen_.front().time < keep_from && (!open_ || seen_.front().round <= written_)) {
        seen_.pop_front();
    }
    return step;
}

RecorderRules::Time RecorderRules::earliest_start(Time now) const {
    // A stretch of holding that has not started a recording may still start one, reaching back from its
    // own start; any later one, from a moment after this one.
    return (holding_ && !triggered_ ? since_ : now) - settings_.before;
}

void RecorderRules::write(Step& step, std::uint64_t first, std::uint64_t round, Time now) {
    Recording& recording = recordings_.back();
    step.first = first;
    step.recording = recording.number;
    recording.rounds += round - first + 1;
    recording.end = now;
    rounds_ += round - first + 1;
    written_ = round;
}

void RecorderRules::end(Step& step) {
    recordings_.back().over = true;
    step.ended = recordings_.back().number;
    open_ = false;
    ending_ = false;
}

std::uint64_t RecorderRules::finish() {
    if (!open_) {
        return 0;
    }
    Step step;
    end(step);
    return step.ended;
}

const Recording* RecorderRules::current() const {
    return open_ ? &recordings_.back() : nullptr;
}

const Recording* RecorderRules::find(std::uint64_t number) const {
    for (auto each = recordings_.rbegin(); each != recordings_.rend(); ++each) {
        if (each->number == number) {
            return &*each;
        }
    }
    return nullptr;
}

} // namespace appa_log
