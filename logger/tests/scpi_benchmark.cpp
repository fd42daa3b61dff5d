// Figures for --scpi, not verdicts: a FETCh? round trip, and how soon a waiting READ? is answered
// after its reading's last byte came on the line, with one client and with eight, against the time the
// answer takes on the wire, measured in the same run. Plays the meter on a pseudo-terminal of its own,
// sending each answer at 9600 baud's pace, as the other benchmarks do.
#include "harness.h"
#include "http_client.h"
#include "paced_meter.h"

#include "appa/protocol.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace appa_log::test {
namespace {

using Clock = std::chrono::steady_clock;

// Each client's next answer line; the time each came, in `came`. False when one has not come by `deadline`.
bool answers(const std::vector<int>& sockets, std::vector<std::string>& lines,
             std::vector<Clock::time_point>& came, Clock::time_point deadline) {
    const std::size_t clients = sockets.size();
    std::vector<std::string> held(clients);
    std::vector<bool> done(clients, false);
    lines.assign(clients, {});
    came.assign(clients, {});
    std::size_t left = clients;
    std::vector<pollfd> ready(clients);
    while (left > 0 && Clock::now() < deadline) {
        for (std::size_t c = 0; c < clients; ++c) {
            ready[c] = {sockets[c], static_cast<short>(done[c] ? 0 : POLLIN), 0};
        }
        if (poll(ready.data(), ready.size(), 100) <= 0) {
            continue;
        }
        const auto now = Clock::now();
        for (std::size_t c = 0; c < clients; ++c) {
            if (done[c] || !(ready[c].revents & POLLIN)) {
                continue;
            }
            char buffer[256];
            const ssize_t size = recv(sockets[c], buffer, sizeof buffer, 0);
            if (size <= 0) {
                return false;
            }
            held[c].append(buffer, static_cast<std::size_t>(size));
            if (const std::size_t end = held[c].find('\n'); end != std::string::npos) {
                lines[c] = held[c].substr(0, end);
                came[c] = now;
                done[c] = true;
                --left;
            }
        }
    }
    return left == 0;
}

void measure(int clients) {
    constexpr int readings = 20;
    constexpr int fetches_a_round = 10;
    PacedMeter meter;
    // One reading before the measured ones and one after: the run ends at its count, and the last round's
    // FETCh? queries must find it still answering.
    Process log(APPA_LOG, {"--port", meter.name(), "--scpi", "0", "--count", std::to_string(readings + 2)});
    const auto deadline = Clock::now() + patience;
    const int port = scpi_port(log, patience);
    ASSERT_GT(port, 0) << log.err();

    appa::Reading reading{1, 1, 0, 0, false, {14127, 4, 0x01, 0x01}, {}};
    ASSERT_TRUE(meter.read_request(deadline));
    ASSERT_TRUE(meter.send_at_once(appa::encode(reading)));

    std::vector<int> sockets;
    for (int c = 0; c < clients; ++c) {
        sockets.push_back(connect_to(port));
        ASSERT_GE(sockets.back(), 0);
        // As VISA libraries do: a query is one small write that should not wait for more.
        const int on = 1;
        setsockopt(sockets.back(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    std::vector<double> read_latencies, fetch_trips, wire;
    std::vector<std::string> lines;
    std::vector<Clock::time_point> came;
    for (int i = 0; i < readings; ++i) {
        ASSERT_TRUE(meter.read_request(deadline)) << "no request " << i + 1;
        for (const int socket : sockets) {
            ASSERT_TRUE(send_all(socket, "READ?\n"));
        }
        // The queries are in and waiting before the answer goes on the line.
        std::this_thread::sleep_for(20ms);
        reading.main.count = 14000 + i;
        double wire_ms = 0;
        const auto arrived = meter.send(appa::encode(reading), wire_ms);
        wire.push_back(wire_ms);
        ASSERT_TRUE(answers(sockets, lines, came, Clock::now() + 5s)) << "no READ? answer " << i + 1;
        for (int c = 0; c < clients; ++c) {
            ASSERT_EQ(std::stod(lines[c]), (14000 + i) / 1e4) << lines[c];
            read_latencies.push_back(Milliseconds(came[c] - arrived).count());
        }
        for (int f = 0; f < fetches_a_round; ++f) {
            const auto asked = Clock::now();
            for (const int socket : sockets) {
                ASSERT_TRUE(send_all(socket, "FETC?\n"));
            }
            ASSERT_TRUE(answers(sockets, lines, came, Clock::now() + 5s)) << "no FETCh? answer";
            for (int c = 0; c < clients; ++c) {
                fetch_trips.push_back(Milliseconds(came[c] - asked).count());
            }
        }
    }
    for (const int socket : sockets) {
        close(socket);
    }
    ASSERT_TRUE(meter.read_request(deadline)) << "no last request";
    ASSERT_TRUE(meter.send_at_once(appa::encode(reading)));
    EXPECT_EQ(log.wait(), 0) << log.err();

    const double wire_ms = median(wire);
    const char* plural = clients == 1 ? "" : "s";
    std::printf(
        "benchmark appa-log scpi: with %d client%s, the answer took %.2f ms on the line (%.1f ms at 9600 "
        "baud); a FETCh? round trip over %zu queries: median %.3f ms, 90th percentile %.3f ms; a "
        "waiting READ?'s answer after its reading's last byte, over %zu: median %.3f ms, 90th "
        "percentile %.3f ms\n",
        clients, plural, wire_ms, wire_nominal_ms, fetch_trips.size(), median(fetch_trips),
        percentile(fetch_trips, 0.9), read_latencies.size(), median(read_latencies),
        percentile(read_latencies, 0.9));
    std::printf(
        "benchmark appa-log scpi: / wire time with %d client%s: FETCh? round trip %.3f (median), %.3f "
        "(90th percentile); READ? after its reading %.3f (median), %.3f (90th percentile); goal 0.05\n",
        clients, plural, median(fetch_trips) / wire_ms, percentile(fetch_trips, 0.9) / wire_ms,
        median(read_latencies) / wire_ms, percentile(read_latencies, 0.9) / wire_ms);
}

TEST(ScpiBenchmark, FetchAndReadWithOneClient) {
    measure(1);
}

TEST(ScpiBenchmark, FetchAndReadWithEightClients) {
    measure(8);
}

} // namespace
} // namespace appa_log::test
