#include "session.h"

#include "platform.h"

#include <algorithm>

namespace appa_log {

void run(MeterPort& port, const Options& options, const std::function<void(const Row&)>& on_row) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto interval = duration_cast<Clock::duration>(options.interval);
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = options.duration ? start + duration_cast<Clock::duration>(*options.duration)
                                                   : Clock::time_point::max();
    const milliseconds answer_wait =
        std::min(duration_cast<milliseconds>(options.interval), longest_answer_wait);

    std::uint64_t readings = 0;
    Clock::time_point heard = start;
    Clock::time_point next = start;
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
        if (!wait_until(std::min(next, end)) || Clock::now() >= end) {
            break;
        }
        // Requests keep their cadence; one that came late does not make the next come early.
        next = std::max(next + interval, Clock::now());
        if (!port.is_open()) {
            if (!port.open().empty()) {
                emit(Status::port_lost, nullptr);
                next = Clock::now() + reopen_interval;
                continue;
            }
            heard = Clock::now();
        }
        const auto left = std::max(duration_cast<milliseconds>(end - Clock::now()), milliseconds(0));
        const Exchange exchange =
            port.ask(end == Clock::time_point::max() ? answer_wait : std::min(answer_wait, left));
        switch (exchange.outcome) {
        case Exchange::Outcome::stopped:
            return;
        case Exchange::Outcome::port_failed:
            port.close();
            emit(Status::port_lost, nullptr);
            next = Clock::now() + reopen_interval;
            break;
        case Exchange::Outcome::silent:
            if (Clock::now() - heard >= silence_limit && Clock::now() < end) {
                emit(Status::no_answer, nullptr);
            }
            break;
        case Exchange::Outcome::answered:
            heard = Clock::now();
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
