// appa-log --serve and --scpi under a crowd of ordinary clients at once, as a lab's network brings
// them: streams that never read, clients that trickle their requests and come back, a burst of whole
// requests, SCPI clients that connect and say nothing. Meanwhile a script asks for the reading every
// 100 ms and another SCPI client asks *IDN?: every one of them is answered, and the file keeps every
// round. All on the loopback, bounded in count and time; the crowd's threads stand for other
// machines, and run on what the server and the measured clients leave of the cores.
#include "harness.h"
#include "http_client.h"
#include "paced_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace appa_log::test {
namespace {

using Clock = std::chrono::steady_clock;

// A connection to 127.0.0.1:port with `request` sent whole; -1 when either failed.
int connect_and_send(int port, const std::string& request, int receive_buffer = 0) {
    const int fd = connect_to(port, receive_buffer);
    if (fd >= 0 && !send_all(fd, request, 5s)) {
        close(fd);
        return -1;
    }
    return fd;
}

// What comes on `fd` up to its first LF, or to its close, within `limit`.
std::string read_line(int fd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string line;
    while (Clock::now() < deadline && line.find('\n') == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) {
            break;
        }
        char c[256];
        const ssize_t size = recv(fd, c, sizeof c, 0);
        if (size <= 0) {
            break;
        }
        line.append(c, static_cast<std::size_t>(size));
    }
    return line.substr(0, line.find('\n'));
}

// The normal client: GET /api/reading every 100 ms on a connection of its own, as a script does,
// for `count` times; the seconds each took, and the statuses (0: closed with no answer).
struct Asked {
    std::vector<double> seconds;
    std::map<int, int> statuses;
};
Asked ask_every_100ms(int port, int count) {
    Asked asked;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        ++asked.statuses[get(port, "/api/reading").status];
        asked.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        std::this_thread::sleep_until(start + 100ms);
    }
    std::sort(asked.seconds.begin(), asked.seconds.end());
    return asked;
}

TEST(AppaLogCrowd, EveryoneWhoAsksIsAnsweredAndNoRoundIsLost) {
    // Some 720 sockets of the test's own, beside the few the runner has.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, 1024u);

    TempDir dir;
    const std::string csv = dir.path("readings.csv");
    Meter meter(dir.path("meter"), {"--frames", std::string(EXAMPLES) + "/captured.txt", "--delay", "20"});
    Process log(APPA_LOG, {"--port", dir.path("meter"), "--csv", csv, "--serve", "0", "--scpi", "0"});
    const int http = served_port(log, 10s);
    const int scpi = scpi_port(log, 10s);
    ASSERT_NE(http, 0) << log.err();
    ASSERT_NE(scpi, 0) << log.err();
    ASSERT_TRUE(wait_for_rows(csv, 2));

    const Asked alone = ask_every_100ms(http, 30);

    // 200 streams that never read, kept open to the end.
    std::vector<int> streams;
    for (int i = 0; i < 200; ++i) {
        const int fd = connect_and_send(http, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 4096);
        ASSERT_GE(fd, 0);
        streams.push_back(fd);
    }
    // 8 SCPI clients that connect and say nothing; a ninth at once is told why it cannot get in.
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(connect_to(scpi));
        ASSERT_GE(idle.back(), 0);
    }
    const auto idle_since = Clock::now();
    std::this_thread::sleep_for(200ms);
    const int turned_away = connect_and_send(scpi, "*IDN?\n");
    ASSERT_GE(turned_away, 0);
    const std::string why = read_line(turned_away, 5s);
    close(turned_away);
    EXPECT_NE(why.find("all 8 SCPI connections are in use"), std::string::npos) << why;

    Tricklers tricklers(http, 300);
    std::this_thread::sleep_for(2s); // for every trickler to be in, and the server full

    // 200 whole requests at once, in the middle of the normal client's run.
    std::map<int, int> burst;
    bool as_other_machines = false;
    std::thread burst_thread([&] {
        as_other_machines = run_as_other_machines();
        std::this_thread::sleep_for(3s);
        std::vector<int> fds;
        for (int i = 0; i < 200; ++i) {
            fds.push_back(connect_to(http));
        }
        for (int fd : fds) {
            if (fd >= 0) {
                send_all(fd, "GET /api/reading HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 5s);
            }
        }
        for (int fd : fds) {
            ++burst[fd < 0 ? -1 : read_response(fd, 20s).status];
            if (fd >= 0) {
                close(fd);
            }
        }
    });
    const Asked among = ask_every_100ms(http, 100);
    burst_thread.join();

    // The ninth SCPI client, once the idle ones have been silent long enough to give way.
    std::this_thread::sleep_until(idle_since + 11s);
    const int ninth = connect_and_send(scpi, "*IDN?\n");
    ASSERT_GE(ninth, 0);
    const std::string identity = read_line(ninth, 5s);
    close(ninth);
    EXPECT_EQ(identity.rfind("kelvanto,appa-log,", 0), 0u) << identity;

    const int trickles = tricklers.connects();
    for (int fd : streams) {
        close(fd);
    }
    for (int fd : idle) {
        close(fd);
    }

    EXPECT_EQ(alone.statuses, (std::map<int, int>{{200, 30}}));
    EXPECT_EQ(among.statuses, (std::map<int, int>{{200, 100}})) << "0: closed with no answer";
    EXPECT_EQ(burst, (std::map<int, int>{{200, 200}})) << "0: closed with no answer";

    const double median_alone = percentile(alone.seconds, 0.5);
    const double p99_among = percentile(among.seconds, 0.99);
    std::printf("benchmark appa-log crowd: GET /api/reading every 100 ms, 99th percentile %.1f ms among 200 "
                "streams that never read, 300 trickling clients (%d connections), 200 requests at once and 8 "
                "idle SCPI clients, against a median of %.1f ms alone: %.1fx (goal: at most 10x)%s\n",
                p99_among * 1000, trickles, median_alone * 1000, p99_among / median_alone,
                as_other_machines ? "" : " (the crowd's threads not in the idle class: the system refused it)");

    // Every round in the file: as many rows as the live view's newest sequence number, at least.
    const Response newest = get(http, "/api/reading");
    ASSERT_EQ(newest.status, 200);
    const std::uint64_t last = std::stoull(json_value(newest.body, "seq"));
    log.signal(SIGINT);
    ASSERT_EQ(log.wait(), 0) << log.err();
    const std::size_t rows = csv_rows(csv).size();
    EXPECT_GE(rows, last);
    EXPECT_NE(log.out().find(std::to_string(rows) + " readings"), std::string::npos) << rows;
}

} // namespace
} // namespace appa_log::test
