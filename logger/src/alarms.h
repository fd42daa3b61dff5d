// The alarms as the run holds them: each change with the round it came in, and each alarm's state now.
// Without a format: the watcher makes the changes, the serving side writes them out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace appa_log {

// An alarm raised or cleared in a round.
struct AlarmNotice {
    std::size_t alarm = 0; // into the table's alarms
    bool raised = false;   // or cleared
    std::chrono::system_clock::time_point time;
    std::string value; // what the condition's expression came to: "41.2 degC", or why it has none
    // A raised alarm whose value or cause changed while it stays raised: `time` is when it was raised.
    bool update = false;
};
// "raised" or "cleared", as every sink says it.
std::string_view alarm_state_text(bool raised);

// An alarm now, for a client that comes while one is raised.
struct AlarmState {
    bool raised = false;
    std::optional<AlarmNotice> latest; // its latest change, none before the first
    std::uint64_t times_raised = 0;
};

// The changes of the rounds still held, by their rounds' sequence numbers, and each alarm's state,
// which outlives the round that set it.
class AlarmLog {
  public:
    // The changes of round `seq`, which comes after every round added before.
    void add(std::uint64_t seq, const std::vector<AlarmNotice>& notices);
    // The changes of rounds before `seq` are no longer held; the states stay.
    void forget_before(std::uint64_t seq);
    std::vector<const AlarmNotice*> notices(std::uint64_t seq) const;
    AlarmState state(std::size_t alarm) const;

  private:
    std::deque<std::pair<std::uint64_t, AlarmNotice>> notices_; // the oldest first
    std::vector<AlarmState> states_;
};

} // namespace appa_log
