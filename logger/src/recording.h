// --record-when in the run: the recorder's rules told each round, the rounds they choose taken from
// those it holds, and what the user is told of the recordings: the lines on standard error, the state on
// the terminal, the summary and --on-recording's environment.
#pragma once

#include "options.h"
#include "recorder.h"
#include "row.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace appa_log {

// How far back the rounds held reach at an interval: the recorder takes no more than that ahead of a
// trigger.
std::chrono::milliseconds held_span(Seconds interval);

class Recorder {
  public:
    // `condition` as the user is shown it ("V < 11.5 for 2s"), `held_for` its duration. Throws
    // UsageError when --before and the duration reach further back than the rounds held.
    Recorder(std::string condition, std::chrono::milliseconds held_for, const Options& options);

    // A round to write, with its recording's number.
    struct Written {
        const Round* round;
        std::uint64_t recording;
    };
    struct Step {
        std::vector<Written> rows;          // in order; valid until the next call
        std::vector<std::string> lines;     // for standard error, each with its line end
        std::vector<Recording> ended;       // the recordings over since this round
        // Those over, then the one going on: what the live view is told of them in this round.
        std::vector<Recording> changed;
    };
    // The round just made, and whether the condition holds in it.
    Step add(const Round& round, bool holds);
    // The run ends: the recording going on is over.
    Step finish();

    // "waiting", "recording 2 since 14:05:09": for the terminal line.
    std::string state() const;
    // "--record-when V < 11.5: 2 recordings, 242 rounds", with its line end.
    std::string summary() const;
    // --on-recording's: APPA_RECORDING, APPA_RECORDING_START, APPA_RECORDING_TRIGGER, APPA_RECORDING_END,
    // APPA_RECORDING_ROUNDS, APPA_RECORDING_CONDITION and APPA_CSV.
    std::vector<std::pair<std::string, std::string>> environment(const Recording& recording) const;
    // "recording 2": what names a run of --on-recording in what the user is told of it.
    static std::string what(const Recording& recording);

    // Numbers the recordings after the newest in the file appended to.
    void number_after(std::uint64_t last) { rules_.number_after(last); }
    const RecorderRules& rules() const { return rules_; }
    const std::string& condition() const { return condition_; }

  private:
    void tell(Step& step, const RecorderRules::Step& told);

    std::string condition_;
    std::string csv_;
    RecorderRules rules_;
    std::deque<Round> held_; // the rounds the rules may still choose, with their numbers
    std::uint64_t first_held_ = 1;
    std::uint64_t last_ = 0; // the newest round's number
};

} // namespace appa_log
