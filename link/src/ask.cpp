/*
 * Carries one request from writing to result: the parser is emptied, the request written, then
 * reads and parsing alternate until an answer, a refusal or stop from the port, or a deadline ends
 * the exchange. All times come from the clock passed in, so a test can run the loop on its own
 * time. The shorter overload runs the same loop on a steady clock.
 */
#include "appa/link.h"

#include <algorithm>
#include <optional>

namespace appa {
namespace {

class SteadyClock final : public LinkClock {
  public:
    Time now() override { return std::chrono::steady_clock::now(); }
    // Never reached from here: ask only reads the time and leaves the waiting to the port.
    bool wait_until(Time) override { return true; }
};

} // namespace

Exchange ask(BytePort& port, AnswerParser& parser, AnswerWait wait, LinkClock& clock) {
    using Outcome = Exchange::Outcome;
    using Result = BytePort::Result;
    using std::chrono::milliseconds;
    Exchange exchange;
    const auto ended = [&](Result result) {
        exchange.outcome = result == Result::stopped ? Outcome::stopped : Outcome::port_failed;
        return exchange;
    };
    // A frame broken off in the last exchange would otherwise run into this answer.
    parser.reset();
    if (const Result written = port.write(request_frame); written != Result::done) {
        return ended(written);
    }
    const LinkClock::Time sent = clock.now();
    const LinkClock::Time usual_end = sent + wait.usual;
    const LinkClock::Time longest_end = sent + std::max(wait.usual, wait.longest);
    std::uint8_t bytes[max_frame_size];
    for (;;) {
        // Past the usual wait only while an answer is under way.
        const LinkClock::Time deadline = parser.unfinished() ? longest_end : usual_end;
        // Negative once the deadline has passed; raised to 0 below, so the port is still asked for
        // bytes already there.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock.now());
        std::size_t got = 0;
        if (const Result read = port.read(bytes, std::max(left, milliseconds(0)), got);
            read != Result::done) {
            return ended(read);
        }
        parser.feed({bytes, got});
        // One read can complete several frames, so rejected ones are collected until an answer
        // turns up or the bytes run out.
        while (std::optional<Answer> answer = parser.next()) {
            if (answer->kind == Answer::Kind::reading || answer->kind == Answer::Kind::unsupported_meter) {
                exchange.outcome = Outcome::answered;
                exchange.answer = *answer;
                return exchange;
            }
            exchange.rejected.push_back(*answer);
        }
        const LinkClock::Time now = clock.now();
        if (now >= longest_end || (now >= usual_end && !parser.unfinished())) {
            exchange.outcome = Outcome::silent;
            exchange.cut_short = parser.unfinished();
            return exchange;
        }
    }
}

Exchange ask(BytePort& port, AnswerParser& parser, std::chrono::milliseconds wait) {
    SteadyClock clock;
    return ask(port, parser, {wait, wait}, clock);
}

} // namespace appa
