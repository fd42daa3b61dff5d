// How long a reading takes from its arrival on the line to its row in the CSV file, against the time the
// answer itself takes on the line. This plays the meter on a pseudo-terminal of its own and sends each
// answer byte by byte at 9600 baud's pace, so the wire time is measured here, in the same run.
// Prints figures; it never fails on speed.
#include "harness.h"
#include "paced_meter.h"

#include "appa/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace appa_log::test {
namespace {

using Clock = std::chrono::steady_clock;

off_t size_of(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

TEST(Benchmark, ReadingOnTheLineToItsRowInTheFile) {
    constexpr int readings = 30;
    PacedMeter meter;
    TempDir dir;
    const std::string csv = dir.path("latency.csv");
    Process log(APPA_LOG, {"--port", meter.name(), "--count", std::to_string(readings), "--csv", csv});
    // The header is in the file once appa-log has opened the port.
    const auto deadline = Clock::now() + patience;
    while (size_of(csv) <= 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(watch, csv.c_str(), IN_MODIFY), 0);

    appa::Reading reading{1, 1, 0, 0, false, {14127, 4, 0x01, 0x01}, {}};
    std::vector<double> latencies, wire;
    for (int i = 0; i < readings; ++i) {
        ASSERT_TRUE(meter.read_request(deadline)) << "no request " << i + 1;
        reading.main.count = 14000 + i;
        const auto frame = appa::encode(reading);
        const off_t before = size_of(csv);
        double wire_ms = 0;
        const auto arrived = meter.send(frame, wire_ms);
        wire.push_back(wire_ms);
        while (size_of(csv) == before && Clock::now() < deadline) {
            pollfd changed{watch, POLLIN, 0};
            poll(&changed, 1, 100);
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
        latencies.push_back(Milliseconds(Clock::now() - arrived).count());
    }
    EXPECT_EQ(log.wait(), 0) << log.err();
    close(watch);
    EXPECT_EQ(csv_rows(csv).size(), std::size_t(readings));

    const double wire_ms = median(wire);
    std::printf(
        "benchmark appa-log: a reading's arrival on the line to its row in the file, over %d readings: "
        "median %.3f ms, 90th percentile %.3f ms, maximum %.3f ms\n",
        readings, median(latencies), percentile(latencies, 0.9),
        *std::max_element(latencies.begin(), latencies.end()));
    std::printf("benchmark appa-log: the answer on the line took %.2f ms here (%.1f ms at 9600 baud); "
                "row latency / wire time = %.3f (median), %.3f (90th percentile)\n",
                wire_ms, wire_nominal_ms, median(latencies) / wire_ms, percentile(latencies, 0.9) / wire_ms);
}

} // namespace
} // namespace appa_log::test
