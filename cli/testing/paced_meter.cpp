/*
 * Plays the meter's end of a serial line on a pseudo-terminal and does the benchmarks' statistics.
 * A caller waits in read_request for the other program's frame, then answers with send, which
 * keeps the line's pace and measures it, or with send_at_once.
 */
#include "paced_meter.h"

#include "appa/protocol.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace test {

using Clock = std::chrono::steady_clock;

namespace {

// 10,000,000,000 / 9600 gives 1,041,666 ns a byte, the fraction dropped.
constexpr auto byte_time = std::chrono::nanoseconds(1'000'000'000LL * 10 / 9600);

} // namespace

PacedMeter::PacedMeter() {
    termios mode{};
    // Raw mode passes binary bytes unchanged and without echo; an echo would bring the meter's own
    // answers back to read_request.
    cfmakeraw(&mode);
    char name[256];
    // Both ends stay open until the destructor, so the meter's end does not report a hang-up when
    // the other program closes the terminal.
    if (openpty(&meter_, &terminal_, name, &mode, nullptr) != 0) {
        throw std::runtime_error("no pseudo-terminal for the meter");
    }
    name_ = name;
}

PacedMeter::~PacedMeter() {
    close(terminal_);
    close(meter_);
}

bool PacedMeter::read_request(Clock::time_point deadline) {
    appa::FrameScanner scanner;
    while (Clock::now() < deadline) {
        pollfd ready{meter_, POLLIN, 0};
        // Waits of at most 50 ms let the loop look at the deadline even on a silent line.
        if (poll(&ready, 1, 50) <= 0) {
            continue;
        }
        std::uint8_t bytes[64];
        const ssize_t size = read(meter_, bytes, sizeof bytes);
        if (size <= 0) {
            continue;
        }
        scanner.feed(std::span(bytes, static_cast<std::size_t>(size)));
        // A request may come in pieces: the scanner keeps them between reads. Only an intact frame
        // without data counts.
        if (auto frame = scanner.next(); frame && frame->checksum_ok && frame->length == 0) {
            return true;
        }
    }
    return false;
}

Clock::time_point PacedMeter::send(std::span<const std::uint8_t> frame, double& wire_ms) {
    const auto first = Clock::now();
    for (std::size_t b = 0; b < frame.size(); ++b) {
        // Paced to the schedule, not to the last write, so that the delays do not add up.
        while (Clock::now() < first + b * byte_time) {
        }
        if (write(meter_, &frame[b], 1) != 1) {
            throw std::runtime_error("the meter's terminal refused a byte");
        }
    }
    const auto arrived = Clock::now();
    // Needs at least two bytes. For 19, the last leaves after 18 intervals, about 18.75 ms, and
    // 18.75 * 19 / 18 gives about 19.8 ms.
    wire_ms = Milliseconds(arrived - first).count() * double(frame.size()) / double(frame.size() - 1);
    return arrived;
}

bool PacedMeter::send_at_once(std::span<const std::uint8_t> frame) {
    return write(meter_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

// An even count gives the lower of the two middle values, not their mean: 2 for {1, 2, 3, 10}.
double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

// Takes its own copy to sort, so the values may come in any order. `share` runs from 0 to 1; at 0
// the rank is raised to 1, which gives the smallest.
double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values.empty()
               ? 0
               // The nearest rank: of 100 values the 99th percentile is the 99th, not the largest.
               : values[static_cast<std::size_t>(std::max(1.0, std::ceil(share * double(values.size())))) - 1];
}

} // namespace test
