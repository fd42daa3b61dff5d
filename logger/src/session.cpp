#include "session.h"

#include "platform.h"

#include <algorithm>

namespace appa_log {

void run(MeterPort& port, const Options& options, const std::function<void(const Row&)>& on_row) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using Step = appa::PollRules::Step;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = options.duration ? start + duration_cast<Clock::duration>(*options.duration)
                                                   : Clock::time_point::max();
    const milliseconds interval = duration_cast<milliseconds>(options.interval);
    // A longer interval waits no longer for an answer.
    const milliseconds answer_wait = std::min(interval, appa::longest_answer_wait);

    appa::PollRules rules(interval);
    appa::AnswerParser parser;
    rules.opened(start);
    std::uint64_t readings = 0;
    const auto emit = [&](Status status, const appa::Reading* reading) {
        Row row;
        row.time = std::chrono::system_clock::now();
        row.status = status;
        if (reading != nullptr) {
            row.reading = *reading;
            ++readings;
        }
        row.readings = readings;
        on_row(row);
    };
    while (!stop_requested() && !(options.count && readings >= *options.count)) {
        const appa::PollRules::Next next = rules.next();
        if (!wait_until(std::min(next.at, end)) || Clock::now() >= end) {
            break;
        }
        if (next.step == Step::reopen) {
            if (port.open().empty()) {
                rules.opened(Clock::now());
            } else {
                rules.reopen_failed(Clock::now());
                emit(Status::port_lost, nullptr);
            }
            continue;
        }
        rules.asking(Clock::now());
        const auto left = std::max(duration_cast<milliseconds>(end - Clock::now()), milliseconds(0));
        const appa::Exchange exchange = appa::ask(
            port.line(), parser, end == Clock::time_point::max() ? answer_wait : std::min(answer_wait, left));
        const Clock::time_point now = Clock::now();
        switch (exchange.outcome) {
        case appa::Exchange::Outcome::stopped:
            return;
        case appa::Exchange::Outcome::port_failed:
            port.close();
            rules.port_failed(now);
            emit(Status::port_lost, nullptr);
            break;
        case appa::Exchange::Outcome::silent:
            rules.silent(now);
            if (rules.state(now) == appa::LinkState::no_answer && now < end) {
                emit(Status::no_answer, nullptr);
            }
            break;
        case appa::Exchange::Outcome::answered:
            rules.answered(now, exchange.answer.kind);
            if (exchange.answer.kind != appa::Answer::Kind::reading) {
                emit(Status::unsupported_meter, nullptr);
                break;
            }
            emit(reading_status(exchange.answer.reading), &exchange.answer.reading);
            break;
        }
    }
}

} // namespace appa_log
