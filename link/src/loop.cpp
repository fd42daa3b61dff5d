#include "appa/link.h"

#include <algorithm>

namespace appa {

Turn LinkLoop::turn(PollRules::Time end) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using Step = PollRules::Step;
    Turn turn;
    const PollRules::Next next = rules_.next();
    if (next.step == Step::none || next.at >= end || !side_.wait_until(next.at)) {
        return turn;
    }
    turn.at = side_.now();
    if (turn.at >= end) {
        return turn;
    }
    if (next.step == Step::reopen) {
        const bool reopened = side_.reopen();
        turn.done = side_.now();
        if (reopened) {
            rules_.opened(turn.done);
        } else {
            rules_.reopen_failed(turn.done);
        }
        turn.kind = reopened ? Turn::Kind::reopened : Turn::Kind::reopen_failed;
        return turn;
    }
    rules_.asking(turn.at);
    // Silence is waited for until the next request is due (a cadence, for a request so late that the
    // next is due at once); an answer under way, up to the longest wait.
    const auto left = std::max(duration_cast<milliseconds>(end - turn.at), milliseconds(0));
    const auto due = std::chrono::ceil<milliseconds>(rules_.next().at - turn.at);
    const milliseconds usual =
        std::min({due > milliseconds(0) ? due : rules_.cadence(), longest_answer_wait, left});
    turn.exchange = ask(side_.port(), parser_, {usual, std::min(longest_answer_wait, left)}, side_);
    turn.done = side_.now();
    switch (turn.exchange.outcome) {
    case Exchange::Outcome::stopped:
        return turn;
    case Exchange::Outcome::port_failed:
        side_.close();
        rules_.port_failed(turn.done);
        break;
    case Exchange::Outcome::silent:
        rules_.silent(turn.done);
        break;
    case Exchange::Outcome::answered:
        rules_.answered(turn.done, turn.exchange.answer.kind);
        break;
    }
    turn.kind = Turn::Kind::asked;
    return turn;
}

} // namespace appa
