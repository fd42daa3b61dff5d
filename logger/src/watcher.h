// The calculated values and alarms of a run: each round's meters told to the watch library, and what it
// made of them put into the round for every sink, with the alarms that were raised or cleared.
#pragma once

#include "appa/watch.h"
#include "alarms.h"
#include "options.h"
#include "row.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace appa_log {

class Watcher {
  public:
    // --calc, --alarm and --record-when against the run's meters; a bad one throws UsageError with the
    // library's message, which points at the place.
    Watcher(const Options& options, const std::vector<std::string>& meters);

    bool watching() const { return !watch_.calcs().empty() || !watch_.alarms().empty() || record_when_; }
    // --record-when's condition, or none.
    const std::optional<appa::watch::Condition>& record_when() const { return record_when_; }
    const std::vector<CalcColumn>& calcs() const { return calcs_; }
    const std::vector<AlarmColumn>& alarms() const { return alarms_; }

    struct Step {
        std::vector<AlarmNotice> notices; // the alarms raised or cleared in the round
        // A sum of two units and the like, found once every input has a value: for the user, after the
        // program's name. The run cannot go on.
        std::string unit_error;
        bool raised = false;       // an alarm was raised
        bool record_holds = false; // --record-when's condition holds in the round
        // What a raised alarm's expression came to, where it changed and the alarm stays raised: for the
        // live view, not for the lines or --on-alarm, which tell changes of state.
        std::vector<AlarmNotice> updates;
        // What the live view holds of the round: the changes, then the updates.
        std::vector<AlarmNotice> served() const {
            std::vector<AlarmNotice> all = notices;
            all.insert(all.end(), updates.begin(), updates.end());
            return all;
        }
    };
    // Puts the calculated values and the raised alarms into `round`.
    Step step(Round& round);

    // "2026-03-01T14:05:09.042+01:00 alarm hot raised: T > 40 for 5s (41.2 degC)", for standard error.
    std::string line(const AlarmNotice& notice) const;
    // APPA_ALARM, APPA_ALARM_STATE, APPA_ALARM_CONDITION, APPA_ALARM_VALUE and APPA_ALARM_TIME.
    std::vector<std::pair<std::string, std::string>> environment(const AlarmNotice& notice) const;
    // "hot raised": what names a run of --on-alarm in what the user is told of it.
    std::string what(const AlarmNotice& notice) const;
    const std::string& alarm_name(const AlarmNotice& notice) const;
    // A section a calculated value, and how often each alarm was raised.
    std::string summary() const;

  private:
    // The figures of a calculated value's values in one unit.
    struct Figures {
        const std::string* unit = nullptr;
        std::uint64_t values = 0;
        double min = 0, max = 0, sum = 0;
        int decimals = appa::watch::exact; // the finest of its values'
    };
    struct CalcSummary {
        std::vector<Figures> units;
        std::uint64_t missing = 0;
    };

    appa::watch::Watch watch_;
    std::optional<appa::watch::Condition> record_when_;
    std::string record_text_; // as given, that its offsets point into
    std::vector<std::string> meters_;
    std::vector<CalcColumn> calcs_;
    std::vector<AlarmColumn> alarms_;
    Texts texts_;
    std::vector<CalcSummary> summaries_;
    std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> shown_; // an alarm's raising and its value since
};

} // namespace appa_log
