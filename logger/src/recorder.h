// The recorder's rules: which rounds reach the file when only what happens around a condition is kept,
// as an oscilloscope keeps its pre-trigger. Told each round's time and number and whether the condition
// holds in it; it reads no clock and holds no round, only the times of those it may still have to
// write, so that the run finds them among the rounds it holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace appa_log {

struct Recording {
    using Time = std::chrono::system_clock::time_point;
    std::uint64_t number = 0; // from 1
    Time start;               // of its first round
    Time trigger;             // of the round in which the condition had held for its duration
    Time end;                 // of its last round so far
    std::uint64_t rounds = 0; // written so far
    bool over = false;        // no later recording can join it any more
};

// A recording starts in the round in which the condition has held for its duration (at once without
// one) and holds the rounds from `before` ahead of the moment the condition began to hold to `after`
// past the moment it stopped. Two recordings that would overlap are one: a recording is over only once
// no recording that may still start could begin at or before its end, so its end is told up to
// `before` later (longer while the condition holds again without having held for its duration yet).
class RecorderRules {
  public:
    using Time = Recording::Time;
    struct Settings {
        std::chrono::milliseconds before{30000};
        std::chrono::milliseconds after{30000};
        std::chrono::milliseconds held_for{0}; // the condition's duration: `for DUR`, `silent DUR`
    };
    // The newest recordings kept for the list; older ones are still counted.
    static constexpr std::size_t listed = 1000;

    explicit RecorderRules(Settings settings) : settings_(settings) {}
    // Numbers the recordings after `last`, the newest in a file this run appends to.
    void number_after(std::uint64_t last) { numbered_after_ = last; }

    struct Step {
        // The rounds to write now, from round `first` to the round told, all of recording `recording`;
        // `first` is 0 when there are none. Never a round twice, and always in their order.
        std::uint64_t first = 0;
        std::uint64_t recording = 0;
        std::uint64_t last = 0; // the round told
        bool started = false;    // recording `recording` started in this round
        std::uint64_t ended = 0; // the recording that is over since this round, 0 for none
        std::uint64_t rounds() const { return first == 0 ? 0 : last - first + 1; }
    };
    // Each round in turn: `round` counts up by one a round (the held rounds' numbers), `now` is its time.
    Step step(Time now, std::uint64_t round, bool holds);
    // The run ends: the recording going on, if any, is over at its last round written. Its number, or 0.
    std::uint64_t finish();

    // The newest `listed` recordings, the oldest first; the last may be going on.
    const std::deque<Recording>& recordings() const { return recordings_; }
    // Recordings made in this run, and the rounds they hold.
    std::uint64_t made() const { return made_; }
    std::uint64_t rounds() const { return rounds_; }
    // The recording going on (and not yet over), or none.
    const Recording* current() const;
    // The oldest round the rules may still choose: those before it can go.
    std::uint64_t oldest() const { return seen_.empty() ? written_ + 1 : seen_.front().round; }
    const Recording* find(std::uint64_t number) const;

  private:
    struct Seen {
        std::uint64_t round;
        Time time;
    };
    // The earliest moment from which a recording that may still start would take rounds.
    Time earliest_start(Time now) const;
    void write(Step& step, std::uint64_t first, std::uint64_t round, Time now);
    void end(Step& step);

    Settings settings_;
    std::deque<Seen> seen_;  // the rounds a recording may still take, the oldest first
    bool holding_ = false;   // in the newest round
    bool triggered_ = false; // the condition's present stretch of holding started or joined a recording
    Time since_{};           // of the present stretch of holding
    bool open_ = false;      // recordings_.back() is not over
    bool ending_ = false;    // the condition stopped holding after its trigger, at `stopped_`
    Time stopped_{};
    std::uint64_t written_ = 0; // the last round written
    std::deque<Recording> recordings_;
    std::uint64_t made_ = 0;
    std::uint64_t numbered_after_ = 0;
    std::uint64_t rounds_ = 0;
};

} // namespace appa_log
