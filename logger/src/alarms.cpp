/*
 * Keeps two records of the same notices, a queue of changes by round and a running state for each
 * alarm; forgetting trims only the queue, and lookups by round rely on rounds being added in
 * ascending order.
 */
#include "alarms.h"

#include "appa/watch.h"

#include <algorithm>

namespace appa_log {

std::string_view alarm_state_text(bool raised) {
    return appa::watch::change_text(raised ? appa::watch::AlarmRules::Change::raised
                                           : appa::watch::AlarmRules::Change::cleared);
}

void AlarmLog::add(std::uint64_t seq, const std::vector<AlarmNotice>& notices) {
    for (const AlarmNotice& notice : notices) {
        notices_.emplace_back(seq, notice);
        // Grows to reach the alarm's index and never shrinks: with two states held, alarm 3 makes
        // it four.
        states_.resize(std::max(states_.size(), notice.alarm + 1));
        AlarmState& state = states_[notice.alarm];
        // An update is no new change: only the value is replaced, so the raising time and the
        // count stay.
        if (notice.update) {
            if (state.latest) {
                state.latest->value = notice.value;
            }
            continue;
        }
        state.raised = notice.raised;
        state.latest = notice;
        state.times_raised += notice.raised ? 1 : 0;
    }
}

void AlarmLog::forget_before(std::uint64_t seq) {
    while (!notices_.empty() && notices_.front().first < seq) {
        notices_.pop_front();
    }
}

std::vector<const AlarmNotice*> AlarmLog::notices(std::uint64_t seq) const {
    std::vector<const AlarmNotice*> found;
    const auto from = std::lower_bound(notices_.begin(), notices_.end(), seq,
                                       [](const auto& entry, std::uint64_t at) { return entry.first < at; });
    for (auto entry = from; entry != notices_.end() && entry->first == seq; ++entry) {
        // The pointers reach into the queue, so they hold only until forget_before() drops the
        // round.
        found.push_back(&entry->second);
    }
    return found;
}

AlarmState AlarmLog::state(std::size_t alarm) const {
    return alarm < states_.size() ? states_[alarm] : AlarmState{};
}

} // namespace appa_log
