/*
 * Keeps a state, the time the meter was last heard and one next step; events rewrite them, and
 * silence is worked out only when the state is asked for.
 */
#include "appa/link.h"

#include <algorithm>

namespace appa {

void PollRules::opened(Time now) {
    state_ = LinkState::waiting;
    heard_at_ = now;
    next_ = {Step::ask, now};
}

void PollRules::asking(Time now) {
    // Due at 500 ms and sent at 550, the next is due at 1000; due at 0 and sent at 600, it is due
    // at 600.
    next_ = {Step::ask, std::max(next_.at + cadence_, now)};
}

void PollRules::due_at(Time at) {
    if (next_.step == Step::ask) {
        next_.at = at;
    }
}

void PollRules::answered(Time now, Answer::Kind kind) {
    // An answer reported after the link closed or failed must not make it look live.
    if (state_ == LinkState::closed || state_ == LinkState::port_lost) {
        return;
    }
    if (kind == Answer::Kind::reading) {
        state_ = LinkState::live;
    } else if (kind == Answer::Kind::unsupported_meter) {
        state_ = LinkState::unsupported_meter;
    } else {
        return;
    }
    heard_at_ = now;
}

void PollRules::port_failed(Time now) {
    state_ = LinkState::port_lost;
    next_ = {Step::reopen, now + reopen_interval};
}

void PollRules::reopen_failed(Time now) {
    port_failed(now);
}

void PollRules::closed() {
    state_ = LinkState::closed;
    next_ = {};
}

LinkState PollRules::state(Time now) const {
    switch (state_) {
    case LinkState::waiting:
    case LinkState::live:
    case LinkState::unsupported_meter:
        return now - heard_at_ >= silence_limit ? LinkState::no_answer : state_;
    default:
        return state_;
    }
}

} // namespace appa
