// How long a reading takes from its arrival on the line to its row in the CSV file, against the time the
// answer itself takes on the line. This plays the meter on a pseudo-terminal of its own and sends each
// answer byte by byte at 9600 baud's pace, so the wire time is measured here, in the same run.
// Prints figures; it never fails on speed.
#include "harness.h"
#include "paced_meter.h"

#include "appa/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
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

// Eight meters on one bench: how close together each round's requests go out, against the time an
// answer takes on the line, and how regularly the rounds come. The requests are timed from the meters'
// side, by one thread that waits on all of them at once, so that its own wake-ups add no spread.
TEST(Benchmark, EightMetersAskedInRounds) {
    constexpr std::size_t meters = 8;
    constexpr int rounds = 160;
    constexpr double goal = 0.05;
    std::vector<std::unique_ptr<PacedMeter>> bench;
    std::vector<std::string> args;
    for (std::size_t i = 0; i < meters; ++i) {
        bench.push_back(std::make_unique<PacedMeter>());
        args.insert(args.end(), {"--port", "m" + std::to_string(i + 1) + "=" + bench.back()->name()});
    }
    appa::Reading reading{1, 1, 0, 0, false, {14127, 4, 0x01, 0x01}, {}};
    const auto frame = appa::encode(reading);
    // The answer's time on the line, on a terminal of its own before the run.
    double wire_ms = 0;
    PacedMeter().send(frame, wire_ms);
    TempDir dir;
    const std::string csv = dir.path("rounds.csv");
    args.insert(args.end(), {"--count", std::to_string(rounds), "--csv", csv});
    Process log(APPA_LOG, args);
    std::vector<std::vector<Clock::time_point>> asked(meters);
    std::atomic<bool> done{false};
    std::thread player([&] {
        std::vector<pollfd> lines;
        for (const auto& meter : bench) {
            lines.push_back({meter->descriptor(), POLLIN, 0});
        }
        while (!done) {
            if (poll(lines.data(), lines.size(), 50) <= 0) {
                continue;
            }
            const Clock::time_point now = Clock::now();
            for (std::size_t i = 0; i < meters; ++i) {
                if ((lines[i].revents & POLLIN) != 0 && bench[i]->read_request(Clock::now() + 50ms)) {
                    asked[i].push_back(now);
                    bench[i]->send_at_once(frame);
                }
            }
        }
    });
    EXPECT_EQ(log.wait(std::chrono::seconds(rounds)), 0) << log.err();
    done = true;
    player.join();
    const std::size_t in_file = csv_rows(csv).size();
    EXPECT_EQ(in_file, std::size_t(rounds));
    // A round is the first meter's request and the others' nearest to it.
    std::vector<double> spreads, intervals;
    std::size_t missed = 0;
    for (std::size_t round = 0; round < asked[0].size(); ++round) {
        Clock::time_point first = asked[0][round], last = first;
        for (std::size_t i = 1; i < meters; ++i) {
            const auto nearest = std::min_element(asked[i].begin(), asked[i].end(), [&](auto a, auto b) {
                return std::chrono::abs(a - asked[0][round]) < std::chrono::abs(b - asked[0][round]);
            });
            if (nearest == asked[i].end() || std::chrono::abs(*nearest - asked[0][round]) > 250ms) {
                ++missed;
                continue;
            }
            first = std::min(first, *nearest);
            last = std::max(last, *nearest);
        }
        spreads.push_back(Milliseconds(last - first).count());
        if (round > 0) {
            intervals.push_back(Milliseconds(asked[0][round] - asked[0][round - 1]).count());
        }
    }
    ASSERT_FALSE(intervals.empty());
    const auto over =
        std::count_if(spreads.begin(), spreads.end(), [&](double spread) { return spread / wire_ms > goal; });
    std::printf("benchmark appa-log rounds: %zu meters, %zu rounds: the spread of a round's requests, median "
                "%.3f ms, 99th percentile %.3f ms, most %.3f ms; / wire time (%.2f ms) = %.4f (median), %.4f "
                "(99th percentile, goal at most %.2f); rounds over the goal %.1f %% (goal under 1 %%)\n",
                meters, spreads.size(), median(spreads), percentile(spreads, 0.99),
                *std::max_element(spreads.begin(), spreads.end()), wire_ms, median(spreads) / wire_ms,
                percentile(spreads, 0.99) / wire_ms, goal, 100.0 * double(over) / double(spreads.size()));
    std::printf(
        "benchmark appa-log rounds: the time between rounds, median %.2f ms, least %.2f ms, most %.2f "
        "ms; / the interval (500 ms) = %.4f (median); rounds in the file %zu of %d, a meter missing "
        "from a round %zu times, goal: none\n",
        median(intervals), *std::min_element(intervals.begin(), intervals.end()),
        *std::max_element(intervals.begin(), intervals.end()), median(intervals) / 500, in_file, rounds,
        missed);
}

} // namespace
} // namespace appa_log::test
