#include "session.h"

#include "platform.h"

#include <algorithm>

namespace appa_log {

Tally run(MeterPort& port, const Options& options, const std::function<void(const Row&)>& on_row) {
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
    std::uint64_t bad_checksums = 0;
    std::uint64_t cut_short = 0;
    // What came in place of answers since the meter was last heard: a run of it gets rows as silence does.
    Status unheard = Status::no_answer;
    const auto emit = [&](Status status, const appa::Reading* reading) {
        Row row;
        row.time = std::chrono::system_clock::now();
        row.status = status;
        if (reading != nullptr) {
            row.reading = *reading;
            ++readings;
        }
        row.readings = readings;
        row.bad_checksums = bad_checksums;
        row.cut_short = cut_short;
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
        const auto bad =
            std::count_if(exchange.rejected.begin(), exchange.rejected.end(), [](const appa::Answer& answer) {
                return answer.kind == appa::Answer::Kind::bad_checksum;
            });
        bad_checksums += static_cast<std::uint64_t>(bad);
        cut_short += exchange.cut_short ? 1 : 0;
        if (exchange.outcome == appa::Exchange::Outcome::answered ||
            exchange.outcome == appa::Exchange::Outcome::port_failed) {
            unheard = Status::no_answer;
        } else if (exchange.cut_short) {
            unheard = Status::cut_short;
        } else if (bad > 0) {
            unheard = Status::bad_checksum;
        }
        switch (exchange.outcome) {
        case appa::Exchange::Outcome::stopped:
            return {readings, bad_checksums, cut_short};
        case appa::Exchange::Outcome::port_failed:
            port.close();
            rules.port_failed(now);
            emit(Status::port_lost, nullptr);
            break;
        case appa::Exchange::Outcome::silent:
            rules.silent(now);
            if (rules.state(now) == appa::LinkState::no_answer && now < end) {
                emit(unheard, nullptr);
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
    return {readings, bad_checksums, cut_short};
}

} // namespace appa_log
