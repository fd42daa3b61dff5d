// Figures for the live view, not verdicts: how soon a reading's event reaches clients of /api/events
// against the time the answer takes on the wire, with one client and with fifty; the page's bytes on the
// wire; and the memory of a day's readings at the fastest interval. Plays the meter on a pseudo-terminal
// of its own, sending each answer at 9600 baud's pace, as the file benchmark does.
#include "harness.h"
#include "http_client.h"
#include "paced_meter.h"
#include "ring.h"

#include "appa/display.h"
#include "appa/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace appa_log::test {
namespace {

using Clock = std::chrono::steady_clock;

// Readings sent on the line, each timed from its last byte to its event at every client.
void measure_events(int clients) {
    constexpr int readings = 30;
    PacedMeter meter;
    Process log(APPA_LOG, {"--port", meter.name(), "--serve", "0", "--count", std::to_string(readings + 1)});
    const auto deadline = Clock::now() + patience;
    const int port = served_port(log, patience);
    ASSERT_GT(port, 0) << log.err();

    appa::Reading reading{1, 1, 0, 0, false, {14127, 4, 0x01, 0x01}, {}};
    // One reading before the clients come, so that each stream starts with a row it can be sure of.
    ASSERT_TRUE(meter.read_request(deadline));
    ASSERT_TRUE(meter.send_at_once(appa::encode(reading)));

    std::vector<int> sockets;
    std::vector<std::string> streams(clients);
    for (int c = 0; c < clients; ++c) {
        sockets.push_back(connect_to(port));
        ASSERT_GE(sockets.back(), 0);
        ASSERT_TRUE(send_all(sockets.back(), "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    // Each has its first event, the row already held.
    for (int c = 0; c < clients; ++c) {
        while (streams[c].find("id: 1\n") == std::string::npos && Clock::now() < deadline) {
            char buffer[8192];
            pollfd ready{sockets[c], POLLIN, 0};
            if (poll(&ready, 1, 100) > 0) {
                const ssize_t size = recv(sockets[c], buffer, sizeof buffer, 0);
                ASSERT_GT(size, 0);
                streams[c].append(buffer, static_cast<std::size_t>(size));
            }
        }
    }

    std::vector<double> latencies, wire;
    std::vector<int> missed(clients, 0);
    for (int i = 0; i < readings; ++i) {
        ASSERT_TRUE(meter.read_request(deadline)) << "no request " << i + 1;
        reading.main.count = 14000 + i;
        double wire_ms = 0;
        const auto arrived = meter.send(appa::encode(reading), wire_ms);
        wire.push_back(wire_ms);
        // Known by its digits: a row of another kind (a silence, say) may come in between.
        const std::string id = "\"value\":\"" + appa::value_text(reading.main.count, 4) + "\"";
        std::vector<bool> got(clients, false);
        int waiting = clients;
        const auto reading_deadline = Clock::now() + 5s;
        std::vector<pollfd> ready(clients);
        while (waiting > 0 && Clock::now() < reading_deadline) {
            for (int c = 0; c < clients; ++c) {
                ready[c] = {sockets[c], static_cast<short>(got[c] ? 0 : POLLIN), 0};
            }
            if (poll(ready.data(), ready.size(), 100) <= 0) {
                continue;
            }
            const auto now = Clock::now();
            for (int c = 0; c < clients; ++c) {
                if (got[c] || !(ready[c].revents & POLLIN)) {
                    continue;
                }
                char buffer[8192];
                const ssize_t size = recv(sockets[c], buffer, sizeof buffer, 0);
                if (size <= 0) {
                    got[c] = true;
                    --waiting;
                    continue;
                }
                streams[c].append(buffer, static_cast<std::size_t>(size));
                const std::size_t at = streams[c].find(id);
                if (at != std::string::npos && streams[c].find("\n\n", at) != std::string::npos) {
                    latencies.push_back(Milliseconds(now - arrived).count());
                    got[c] = true;
                    --waiting;
                }
            }
        }
        for (int c = 0; c < clients; ++c) {
            missed[c] += streams[c].find(id) == std::string::npos;
        }
    }
    for (int fd : sockets) {
        close(fd);
    }
    EXPECT_EQ(log.wait(), 0) << log.err();
    const int missing =
        static_cast<int>(std::count_if(missed.begin(), missed.end(), [](int m) { return m > 0; }));
    EXPECT_EQ(missing, 0);

    const double wire_ms = median(wire);
    std::printf(
        "benchmark appa-log serve: a reading's arrival on the line to its event at %d client%s of "
        "/api/events, "
        "over %d readings: median %.3f ms, 90th percentile %.3f ms (the answer took %.2f ms on the line, "
        "%.1f ms at 9600 baud)\n",
        clients, clients == 1 ? "" : "s", readings, median(latencies), percentile(latencies, 0.9), wire_ms,
        wire_nominal_ms);
    std::printf(
        "benchmark appa-log serve: event latency / wire time with %d client%s = %.3f (median), %.3f (90th "
        "percentile), goal 0.1; clients that missed a reading: %d of %d\n",
        clients, clients == 1 ? "" : "s", median(latencies) / wire_ms, percentile(latencies, 0.9) / wire_ms,
        missing, clients);
}

TEST(ServeBenchmark, ReadingOnTheLineToItsEventAtOneClient) {
    measure_events(1);
}

TEST(ServeBenchmark, ReadingOnTheLineToItsEventAtFiftyClients) {
    measure_events(50);
}

// A reading that crosses an alarm's bound, from its last byte on the line to the alarm's event at a client
// of /api/events and to the start of --on-alarm's command; beside them, in the same run, the event of a
// reading that crosses nothing.
TEST(ServeBenchmark, ABoundCrossedToTheAlarmsEventAndItsCommand) {
    constexpr int crossings = 20;
    PacedMeter meter;
    TempDir dir;
    // The command tells its start through a pipe with a name, which this end holds open all the while.
    const std::string started = dir.path("started");
    ASSERT_EQ(mkfifo(started.c_str(), 0600), 0);
    const int told = open(started.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int keep = open(started.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(told, 0);
    ASSERT_GE(keep, 0);
    Process log(APPA_LOG, {"--port", meter.name(), "--serve", "0", "--count",
                           std::to_string(2 * crossings + 1), "--alarm", "high=m1 > 1.5", "--on-alarm",
                           "printf '%s\\n' \"$APPA_ALARM_STATE\" > '" + started + "'"});
    const auto deadline = Clock::now() + patience;
    const int port = served_port(log, patience);
    ASSERT_GT(port, 0) << log.err();
    appa::Reading reading{1, 1, 0, 0, false, {14127, 4, 0x01, 0x01}, {}};
    ASSERT_TRUE(meter.read_request(deadline));
    ASSERT_TRUE(meter.send_at_once(appa::encode(reading)));
    const int events = connect_to(port);
    ASSERT_GE(events, 0);
    ASSERT_TRUE(send_all(events, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));

    std::string stream, hooks;
    // Reads what comes until `done` says it is there; the time it came, or none after 5 s.
    const auto until = [&](const std::function<bool()>& done) -> std::optional<Clock::time_point> {
        const auto limit = Clock::now() + 5s;
        while (!done()) {
            if (Clock::now() > limit) {
                return std::nullopt;
            }
            pollfd ready[2] = {{events, POLLIN, 0}, {told, POLLIN, 0}};
            if (poll(ready, 2, 100) <= 0) {
                continue;
            }
            char buffer[8192];
            if (ready[0].revents & POLLIN) {
                const ssize_t got = recv(events, buffer, sizeof buffer, 0);
                if (got > 0) {
                    stream.append(buffer, static_cast<std::size_t>(got));
                }
            }
            if (ready[1].revents & POLLIN) {
                const ssize_t got = read(told, buffer, sizeof buffer);
                if (got > 0) {
                    hooks.append(buffer, static_cast<std::size_t>(got));
                }
            }
        }
        return Clock::now();
    };
    std::vector<double> rows, alarms, commands, wire;
    for (int i = 0; i < crossings; ++i) {
        // Below the bound: the row's event, and the clearing's, if it was raised.
        ASSERT_TRUE(meter.read_request(deadline));
        reading.main.count = 14000 + i;
        double wire_ms = 0;
        auto arrived = meter.send(appa::encode(reading), wire_ms);
        const std::string below = "\"value\":\"" + appa::value_text(reading.main.count, 4) + "\"";
        const auto row = until([&] { return stream.find(below) != std::string::npos; });
        ASSERT_TRUE(row) << stream.substr(stream.size() > 2000 ? stream.size() - 2000 : 0);
        rows.push_back(Milliseconds(*row - arrived).count());
        wire.push_back(wire_ms);
        // Above it.
        ASSERT_TRUE(meter.read_request(deadline));
        reading.main.count = 16000 + i;
        arrived = meter.send(appa::encode(reading), wire_ms);
        wire.push_back(wire_ms);
        const std::size_t raised_before = stream.size();
        const std::size_t hooks_before = hooks.size();
        std::optional<Clock::time_point> event, command;
        const auto both = until([&] {
            if (!event && stream.find("\"state\":\"raised\"", raised_before) != std::string::npos) {
                event = Clock::now();
            }
            if (!command && hooks.find("raised", hooks_before) != std::string::npos) {
                command = Clock::now();
            }
            return event && command;
        });
        ASSERT_TRUE(both) << "crossing " << i + 1 << ": " << stream.substr(raised_before) << log.err();
        alarms.push_back(Milliseconds(*event - arrived).count());
        commands.push_back(Milliseconds(*command - arrived).count());
    }
    close(events);
    EXPECT_EQ(log.wait(), 0) << log.err();
    close(told);
    close(keep);
    const double wire_ms = median(wire);
    std::printf(
        "benchmark appa-log alarm: a crossed bound to its alarm event at a client of /api/events, over %d "
        "crossings: median %.3f ms, 90th percentile %.3f ms; / wire time (%.2f ms) = %.3f (median), %.3f "
        "(90th percentile), goal at most 0.1; / a plain row's event in the same run (median %.3f ms) = "
        "%.3f\n",
        crossings, median(alarms), percentile(alarms, 0.9), wire_ms, median(alarms) / wire_ms,
        percentile(alarms, 0.9) / wire_ms, median(rows), median(alarms) / median(rows));
    std::printf(
        "benchmark appa-log alarm: a crossed bound to the start of --on-alarm's command (/bin/sh -c "
        "printf to a pipe): median %.3f ms, 90th percentile %.3f ms; / wire time = %.3f (median), %.3f "
        "(90th percentile)\n",
        median(commands), percentile(commands, 0.9), median(commands) / wire_ms,
        percentile(commands, 0.9) / wire_ms);
}

TEST(ServeBenchmark, ThePagesBytesOnTheWire) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--frames", std::string(EXAMPLES) + "/captured.txt"});
    Process log(APPA_LOG, {"--port", dir.path("meter"), "--serve", "0", "--duration", "20"});
    const int port = served_port(log, 10s);
    ASSERT_GT(port, 0);
    // The page and what it loads by itself; the readings come after, and grow with the run.
    const Response page = get(port, "/");
    ASSERT_EQ(page.status, 200);
    std::size_t bytes = page.head.size() + 2 + page.body.size();
    for (const std::string path : {"/app.js", "/style.css", "/uPlot.min.js", "/uPlot.min.css"}) {
        EXPECT_NE(page.body.find("\"" + path + "\""), std::string::npos) << path;
        const Response file = get(port, path);
        ASSERT_EQ(file.status, 200) << path;
        bytes += file.head.size() + 2 + file.body.size();
    }
    std::printf(
        "benchmark appa-log serve: the page's bytes on the wire, headers included: %zu bytes, %.3f of the "
        "goal of 150 kB\n",
        bytes, double(bytes) / 150000.0);
    log.signal(SIGINT);
    EXPECT_EQ(log.wait(), 0);
}

TEST(ServeBenchmark, MemoryOfADaysReadingsAtTheFastestInterval) {
    // The goal for one meter, and for four on one bench; four and eight with the most calculated values
    // and alarms a run can have.
    struct Bench {
        std::size_t meters;
        std::size_t calcs;
        double goal_mb;
    };
    for (const auto& [meters, calcs, goal_mb] :
         {Bench{1, 0, 32}, Bench{4, 0, 64}, Bench{4, 8, 64}, Bench{8, 8, 32}}) {
        // What the meters themselves sent that day: each answer's bytes, and the round's time.
        std::size_t raw = 0;
        {
            const std::size_t before = heap_in_use();
            const std::vector<std::uint8_t> answers(Ring::day_at_fastest *
                                                    (sizeof(std::int64_t) + meters * appa::answer_size));
            raw = heap_in_use() - before;
        }
        const std::size_t before = heap_in_use();
        {
            Ring ring;
            Round round;
            round.time = std::chrono::system_clock::now();
            Row row;
            row.time = round.time;
            row.reading = appa::Reading{1, 0, 0, 2, false, {19627, 2, 0x01, 0x01}, {500, 1, 0x0F, 0x02}};
            round.rows.assign(meters, row);
            Texts texts;
            round.calcs = CalcValues(std::vector<CalcValue>(calcs, CalcValue{12.5, texts.find("W")}), texts);
            round.alarms = calcs == 0 ? 0 : 0xFFFF;
            for (std::size_t i = 0; i < Ring::day_at_fastest; ++i) {
                for (Row& each : round.rows) {
                    each.readings = i + 1;
                }
                ring.push(round);
            }
            const std::size_t used = heap_in_use() - before;
            EXPECT_EQ(ring.last() - ring.first() + 1, Ring::day_at_fastest);
            std::printf(
                "benchmark appa-log serve: 24 hours of readings at 0.5 s of %zu meter%s%s (%zu rounds) hold "
                "%.2f MB, %.3f of the meters' own answers with their times (%.2f MB), %.3f of the goal of "
                "%.0f MB\n",
                meters, meters == 1 ? "" : "s", calcs == 0 ? "" : ", 8 calculated values and 16 alarms",
                Ring::day_at_fastest, double(used) / 1e6, double(used) / double(raw), double(raw) / 1e6,
                double(used) / (goal_mb * 1e6), goal_mb);
            // One more day's worth replaces the first and takes no more.
            for (std::size_t i = 0; i < Ring::day_at_fastest; ++i) {
                ring.push(round);
            }
            EXPECT_EQ(heap_in_use() - before, used);
        }
    }
}

} // namespace
} // namespace appa_log::test
