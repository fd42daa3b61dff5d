#include "appa/link.h"

#include <algorithm>
#include <optional>

namespace appa {

Exchange ask(BytePort& port, AnswerParser& parser, std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    using Outcome = Exchange::Outcome;
    using Result = BytePort::Result;
    Exchange exchange;
    const auto ended = [&](Result result) {
        exchange.outcome = result == Result::stopped ? Outcome::stopped : Outcome::port_failed;
        return exchange;
    };
    parser.reset();
    if (const Result written = port.write(request_frame); written != Result::done) {
        return ended(written);
    }
    const Clock::time_point deadline = Clock::now() + wait;
    std::uint8_t bytes[max_frame_size];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::size_t got = 0;
        if (const Result read = port.read(bytes, std::max(left, std::chrono::milliseconds(0)), got);
            read != Result::done) {
            return ended(read);
        }
        parser.feed({bytes, got});
        while (std::optional<Answer> answer = parser.next()) {
            if (answer->kind == Answer::Kind::reading || answer->kind == Answer::Kind::unsupported_meter) {
                exchange.outcome = Outcome::answered;
                exchange.answer = *answer;
                return exchange;
            }
            exchange.rejected.push_back(*answer);
        }
        if (Clock::now() >= deadline) {
            exchange.outcome = Outcome::silent;
            exchange.cut_short = parser.unfinished();
            return exchange;
        }
    }
}

} // namespace appa
