// appa-log --serve from the outside: the simulated meter on a pseudo-terminal, appa-log as a process,
// and real clients: plain sockets, a headless Chromium, a Prometheus server.
#include "browser.h"
#include "harness.h"
#include "http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace appa_log::test {
namespace {

using Clock = std::chrono::steady_clock;

// appa-log serving on a free port (of 127.0.0.1 by default, or where `log_args` say with --serve),
// logging the simulated meter into a CSV file.
class Served {
  public:
    explicit Served(std::vector<std::string> meter_args, std::vector<std::string> log_args = {}) {
        meter_args.insert(meter_args.end(), {"--delay", "20"});
        meter = std::make_unique<Meter>(dir.path("meter"), meter_args);
        csv = dir.path("readings.csv");
        if (std::find(log_args.begin(), log_args.end(), "--serve") == log_args.end()) {
            log_args.insert(log_args.begin(), {"--serve", "0"});
        }
        log_args.insert(log_args.begin(), {"--port", dir.path("meter"), "--csv", csv});
        log = std::make_unique<Process>(APPA_LOG, log_args);
        port = served_port(*log, 10s);
        if (port == 0) {
            throw std::runtime_error("appa-log did not say where it serves: " + log->err());
        }
        url = "http://127.0.0.1:" + std::to_string(port) + "/";
    }

    // The newest row's sequence number, once there are at least `rows`.
    std::uint64_t wait_for(std::uint64_t rows) const {
        const auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            const Response newest = get(port, "/api/reading");
            if (newest.status == 200 && std::stoull(json_value(newest.body, "seq")) >= rows) {
                return std::stoull(json_value(newest.body, "seq"));
            }
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }

    // Stops appa-log as Ctrl+C does; its exit status.
    int stop() {
        log->signal(SIGINT);
        return log->wait();
    }

    TempDir dir;
    std::unique_ptr<Meter> meter;
    std::unique_ptr<Process> log;
    std::string csv;
    int port = 0;
    std::string url;
};

std::string captures() {
    return std::string(EXAMPLES) + "/captured.txt";
}

// A program's output and status: chromium, promtool.
Finished run(const std::string& program, const std::vector<std::string>& args,
             std::chrono::milliseconds limit) {
    Process process(program, args);
    const int status = process.wait(limit);
    return {status, process.out(), process.err()};
}

TEST(AppaLogServe, EveryRouteTellsWhatTheCsvTells) {
    Served served({"--frames", captures()});
    served.wait_for(6);

    const Response readings = get(served.port, "/api/readings");
    ASSERT_EQ(readings.status, 200) << readings.head;
    EXPECT_EQ(readings.header("Content-Type"), "application/json");
    const std::vector<std::string> objects = json_objects(readings.body);
    ASSERT_GE(objects.size(), 6u) << readings.body;
    const std::vector<std::vector<std::string>> rows = csv_rows(served.csv);
    const std::vector<std::string> columns = {"time",   "function",     "value",     "unit",
                                              "range",  "sub_function", "sub_value", "sub_unit",
                                              "status", "annotation"};
    ASSERT_GE(rows.size(), objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(objects[i]);
        EXPECT_EQ(json_value(objects[i], "seq"), std::to_string(i + 1));
        ASSERT_EQ(rows[i].size(), columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            EXPECT_EQ(json_value(objects[i], columns[c]), rows[i][c]) << columns[c];
        }
    }
    // The meter's digits, and beside them the number in base units.
    const std::map<std::string, std::string> base = {{"1.4127", "1.4127"},
                                                     {"196.27", "196.27"},
                                                     {"122.97", "122.97"},
                                                     {"-0.0001", "-0.0001"},
                                                     {"3.195", "3.195"}};
    for (const std::string& object : objects) {
        if (const auto found = base.find(json_value(object, "value")); found != base.end()) {
            EXPECT_EQ(json_value(object, "value_base"), found->second) << object;
        }
    }
    // Only the rows after the one named.
    const Response since = get(served.port, "/api/readings?since=3");
    ASSERT_EQ(since.status, 200);
    const std::vector<std::string> later = json_objects(since.body);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(json_value(later.front(), "seq"), "4");
    EXPECT_EQ(json_value(later.front(), "time"), rows[3][0]);

    const Response newest = get(served.port, "/api/reading");
    ASSERT_EQ(newest.status, 200);
    EXPECT_NE(json_value(newest.body, "age_seconds"), "<missing>");

    // The CSV route holds the same rows as the file, header included.
    const std::uint64_t held = served.wait_for(8);
    const Response csv = get(served.port, "/readings.csv");
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
    const std::string file = read_file(served.csv);
    ASSERT_GE(csv.body.size(), 200u);
    EXPECT_EQ(file.substr(0, csv.body.size()), csv.body);
    EXPECT_GE(lines(csv.body).size(), held + 1);

    // The events: one per row, its id the row's sequence number; Last-Event-ID resumes after it.
    const int events = connect_to(served.port);
    ASSERT_TRUE(send_all(events, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nLast-Event-ID: 2\r\n\r\n"));
    std::string stream;
    const auto deadline = Clock::now() + 10s;
    while (stream.find("id: 5\n") == std::string::npos && Clock::now() < deadline) {
        char buffer[4096];
        const ssize_t size = recv(events, buffer, sizeof buffer, 0);
        if (size <= 0) {
            break;
        }
        stream.append(buffer, static_cast<std::size_t>(size));
    }
    close(events);
    EXPECT_NE(stream.find("Content-Type: text/event-stream"), std::string::npos) << stream;
    EXPECT_EQ(stream.find("id: 2\n"), std::string::npos);
    const std::size_t third = stream.find("id: 3\ndata: {\"seq\":3,");
    ASSERT_NE(third, std::string::npos) << stream;
    EXPECT_LT(third, stream.find("id: 4\ndata: {\"seq\":4,"));
    EXPECT_NE(stream.find("\"time\":\"" + rows[2][0] + "\""), std::string::npos);

    // The metrics pass Prometheus's own check, and show the newest reading.
    const Response metrics = get(served.port, "/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::string exposition = served.dir.file("metrics.txt", metrics.body);
    const Finished check = run("/bin/sh", {"-c", "promtool check metrics < '" + exposition + "'"}, 30s);
    EXPECT_EQ(check.status, 0) << check.out << check.err << metrics.body;
    for (const std::string name : {"appa_readings_total", "appa_reading_age_seconds",
                                   "appa_bad_answers_total{meter=\"m1\",kind=\"bad checksum\"} 0",
                                   "appa_status{meter=\"m1\",status=\"ok\"} 1"}) {
        EXPECT_NE(metrics.body.find(name), std::string::npos) << name << "\n" << metrics.body;
    }

    // The page and what it loads, all from appa-log.
    for (const std::string path : {"/", "/app.js", "/style.css", "/uPlot.min.js", "/uPlot.min.css"}) {
        const Response file_response = get(served.port, path);
        EXPECT_EQ(file_response.status, 200) << path;
        EXPECT_GT(file_response.body.size(), 500u) << path;
        const Response head = get(served.port, path, "HEAD");
        EXPECT_EQ(head.status, 200) << path;
        EXPECT_EQ(head.header("Content-Length"), std::to_string(file_response.body.size())) << path;
    }
    EXPECT_NE(get(served.port, "/").body.find("name=\"viewport\""), std::string::npos);
    EXPECT_EQ(served.stop(), 0);
}

// Each gets a clean answer or is dropped, while the logging goes on without losing a row.
TEST(AppaLogServe, BadRequestsAreAnsweredOrDroppedAndNoRowIsLost) {
    Served served({"--frames", captures()});
    served.wait_for(2);

    // Opened first, since it takes the idle limit to be dropped.
    const int silent = connect_to(served.port);
    ASSERT_GE(silent, 0);
    // Asks for much and reads nothing: its answers pile up until it is dropped.
    const int stuck = connect_to(served.port, 4096);
    ASSERT_GE(stuck, 0);
    std::string pipelined;
    for (int i = 0; i < 3000; ++i) {
        pipelined += "GET /api/readings HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    send_all(stuck, pipelined, 5s);
    const auto stuck_since = Clock::now();

    const std::string big(9000, 'a');
    struct Case {
        std::string name;
        std::string request;
        std::vector<int> statuses; // any of these; 0: dropped without an answer
        std::string allow;
        std::string body = {}; // the whole body, when given
    };
    const std::string past_every_row = "?since=18446744073709551615 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::vector<Case> cases = {
        {"oversized header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + big + "\r\n\r\n", {431, 0}, ""},
        {"POST",
         "POST /api/reading HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n",
         {405},
         "GET, HEAD"},
        {"a POST with a body",
         "POST /api/reading HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello",
         {405},
         "GET, HEAD"},
        {"a chunked POST",
         "POST /api/reading HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         {405},
         "GET, HEAD"},
        {"no Host in HTTP/1.1", "GET /api/reading HTTP/1.1\r\n\r\n", {400}, ""},
        {"two Host fields",
         "GET /api/reading HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n",
         {400},
         ""},
        {"two Host fields of HTTP/1.0",
         "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n",
         {400},
         ""},
        {"an unknown transfer coding",
         "GET /api/reading HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n",
         {501},
         ""},
        {"a coding before chunked",
         "GET /api/reading HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         {501},
         ""},
        {"since past every row", "GET /api/readings" + past_every_row, {200}, "", "[]\n"},
        {"since past every row, of the CSV",
         "GET /readings.csv" + past_every_row,
         {200},
         "",
         "time,function,value,unit,range,sub_function,sub_value,sub_unit,status,annotation\n"},
        {"since past the largest number",
         "GET /api/readings?since=18446744073709551616 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {400},
         ""},
        {"PUT",
         "PUT /readings.csv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n",
         {405},
         "GET, HEAD"},
        {"DELETE", "DELETE / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {405}, "GET, HEAD"},
        {"OPTIONS", "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {405}, "GET, HEAD"},
        {"a path outside the routes", "GET /etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {404}, ""},
        {"a path up and out", "GET /../../../../etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {404}, ""},
        {"a file name of the page's folder",
         "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {404},
         ""},
        {"an encoded path", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {404}, ""},
        {"a route with a slash more", "GET /api/reading/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", {404}, ""},
        {"a since that is no number",
         "GET /api/readings?since=yesterday HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {400},
         ""},
        {"a folded header line",
         "GET /api/reading HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Note: a\r\n b\r\n\r\n",
         {400},
         ""},
        {"a header line folded with a tab",
         "GET /api/reading HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Note: a\r\n\tb\r\n\r\n",
         {400},
         ""},
        {"since twice",
         "GET /api/readings?since=1&since=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {400},
         "",
         "The parameter 'since' is given twice.\n"},
        {"since without =",
         "GET /api/readings?since HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         {400},
         "",
         "The parameter 'since' has no '=' and no value.\n"},
        {"no HTTP at all", "HELLO\r\n\r\n", {400, 0}, ""},
        {"a request with a body",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello",
         {400, 0},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Response response = exchange(served.port, c.request, 10s);
        EXPECT_FALSE(response.timed_out);
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), response.status), c.statuses.end())
            << response.status << "\n"
            << response.head;
        if (!c.allow.empty()) {
            EXPECT_EQ(response.header("Allow"), c.allow);
        }
        if (!c.body.empty()) {
            EXPECT_EQ(response.body, c.body);
        }
        if (response.status == 404) {
            EXPECT_EQ(response.body, "Not found.\n");
        }
    }

    // More streams than their budget: every one is answered, and the oldest are closed with a last
    // event that tells the browser when to come back, while the others go on.
    constexpr int streams = 80;
    constexpr int budget = 64;
    std::vector<int> many;
    for (int i = 0; i < streams; ++i) {
        const int fd = connect_to(served.port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        many.push_back(fd);
    }
    std::this_thread::sleep_for(1500ms);
    int closed = 0;
    for (int fd : many) {
        std::string got;
        bool ended = false;
        for (;;) {
            char buffer[65536];
            const ssize_t size = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (size <= 0) {
                ended = size == 0;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(size));
        }
        EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got.substr(0, 200);
        if (ended) {
            ++closed;
            EXPECT_NE(got.find("\nretry: 30000\n\n"), std::string::npos) << got.substr(got.size() - 200);
        }
        close(fd);
    }
    EXPECT_EQ(closed, streams - budget);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(get(served.port, "/api/reading").status, 200);

    // The silent client is dropped after the idle limit.
    const Response nothing = read_response(silent, 30s);
    EXPECT_FALSE(nothing.timed_out);
    EXPECT_EQ(nothing.status, 0);
    close(silent);

    // The client that reads nothing is dropped once a piece of its answer waits too long.
    std::this_thread::sleep_for(std::max(
        0ms, std::chrono::duration_cast<std::chrono::milliseconds>(stuck_since + 33s - Clock::now())));
    std::size_t taken = 0;
    bool ended = false;
    const auto drain_deadline = Clock::now() + 20s;
    while (Clock::now() < drain_deadline) {
        char buffer[65536];
        const ssize_t size = recv(stuck, buffer, sizeof buffer, MSG_DONTWAIT);
        if (size == 0 || (size < 0 && errno != EAGAIN)) {
            ended = true;
            break;
        }
        if (size < 0) {
            std::this_thread::sleep_for(10ms);
        } else {
            taken += static_cast<std::size_t>(size);
        }
    }
    close(stuck);
    EXPECT_TRUE(ended) << "still connected after " << taken << " bytes";
    EXPECT_EQ(get(served.port, "/api/reading").status, 200);

    // Not a row lost: the file has one row per row served, and the summary counts them all.
    const std::uint64_t last = served.wait_for(1);
    ASSERT_EQ(served.stop(), 0) << served.log->err();
    const std::size_t rows = csv_rows(served.csv).size();
    EXPECT_GE(rows, last);
    EXPECT_NE(served.log->out().find(std::to_string(rows) + " readings"), std::string::npos)
        << rows << "\n"
        << served.log->out().substr(served.log->out().size() > 400 ? served.log->out().size() - 400 : 0);
    const std::vector<std::vector<std::string>> parsed = csv_rows(served.csv);
    for (const auto& row : parsed) {
        EXPECT_EQ(row.size(), 10u);
    }
}

// A page of another site, whose name was made to point at this machine, reads nothing on the loopback,
// whether the address is named or not.
TEST(AppaLogServe, OnTheLoopbackOnlyRequestsForThisMachineAreAnswered) {
    const auto ask = [](int port, const std::string& path, const std::string& host) {
        return exchange(port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n",
                        10s);
    };
    Served loopback({"--frames", captures()});
    loopback.wait_for(1);
    const std::string port = ":" + std::to_string(loopback.port);
    for (const std::string& host : std::vector<std::string>{"127.0.0.1", "127.0.0.1" + port, "localhost",
                                                            "LocalHost" + port, "[::1]", "[::1]" + port}) {
        EXPECT_EQ(ask(loopback.port, "/api/reading", host).status, 200) << host;
    }
    for (const std::string path :
         {"/", "/api/reading", "/api/readings", "/api/events", "/metrics", "/readings.csv"}) {
        for (const std::string& host :
             std::vector<std::string>{"evil.example", "evil.example" + port, "localhost.evil.example",
                                      "127.0.0.1.nip.io" + port, "[::1]x", "127.0.0.1:x", "::1"}) {
            const Response response = ask(loopback.port, path, host);
            EXPECT_EQ(response.status, 421) << path << " for " << host;
            EXPECT_EQ(response.body.find("seq"), std::string::npos) << response.body;
        }
    }

    // Named, the loopback is kept as well; a name the user allows is answered beside it.
    Served named({"--frames", captures()}, {"--serve", "127.0.0.1:0", "--allow-host", "Bench1.lab.example"});
    named.wait_for(1);
    for (const std::string host : {"127.0.0.1", "127.0.0.2", "localhost", "bench1.lab.example:8080"}) {
        EXPECT_EQ(ask(named.port, "/api/reading", host).status, 200) << host;
    }
    for (const std::string host : {"evil.example", "bench1:8080", "lab.example"}) {
        EXPECT_EQ(ask(named.port, "/api/reading", host).status, 421) << host;
    }
    EXPECT_EQ(loopback.stop(), 0);
    EXPECT_EQ(named.stop(), 0);
}

// The same in a real browser, whose every name is made to point at the loopback (the server on every
// address is reached there only): a page of another site whose name now points here, its page first
// answered by that site, gets 421 for the page and for each fetch its script makes, on 127.0.0.1 named
// and on 0.0.0.0 alike; a name allowed with --allow-host opens the live page.
TEST(AppaLogServe, ChromiumOnANameReboundToThisMachineReadsNothing) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--frames", captures(), "--delay", "20"});
    // Chromium's own guard against a public page that asks a private address is turned off: the server
    // keeps such a page out by itself, for browsers without the guard.
    const std::vector<std::string> flags = {
        "--host-resolver-rules=MAP * 127.0.0.1",
        "--disable-features=LocalNetworkAccessChecks,BlockInsecurePrivateNetworkRequests,"
        "PrivateNetworkAccessSendPreflights,PrivateNetworkAccessRespectPreflightResults"};
    const std::string fetches =
        "(() => { if (!window.asked) { window.asked = 'pending';"
        " Promise.all(['/', '/api/reading', '/api/readings', '/api/events', '/metrics', '/readings.csv',"
        " '/api/config', '/api/history', '/api/alarms'].map((path) => fetch(path).then((r) => r.status)"
        " .catch(() => 'failed'))).then((statuses) => { window.asked = statuses.join(','); }); }"
        " return window.asked; })()";
    for (const std::string address : {"127.0.0.1", "0.0.0.0"}) {
        SCOPED_TRACE(address);
        const int port = free_port();
        const std::string at = ":" + std::to_string(port) + "/";
        Process log(APPA_LOG, {"--port", dir.path("meter"), "--serve", address + ":" + std::to_string(port),
                               "--allow-host", "bench1.lab.example"});
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline && get(port, "/api/reading").status != 200) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(get(port, "/api/reading").status, 200) << log.err();

        Browser rebound(dir.path("rebound-" + address), "about:blank", 900, 700, flags);
        rebound.open_as_served("http://evil.example" + at,
                               "<!doctype html><title>another site</title><p>hello");
        std::string asked;
        for (const auto until = Clock::now() + 20s; Clock::now() < until;
             std::this_thread::sleep_for(100ms)) {
            asked = rebound.evaluate(fetches);
            if (asked != "pending" && asked != "<error>") {
                break;
            }
        }
        EXPECT_EQ(asked, "421,421,421,421,421,421,421,421,421");

        // Opened on that name at once, the page is no live view.
        Browser opened(dir.path("opened-" + address), "http://evil.example" + at, 900, 700, flags);
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(opened.evaluate("String(!!document.querySelector('.meter'))"), "false");

        Browser allowed(dir.path("allowed-" + address), "http://bench1.lab.example" + at, 900, 700, flags);
        std::vector<std::string> shown;
        for (const auto until = Clock::now() + 20s; Clock::now() < until;
             std::this_thread::sleep_for(100ms)) {
            shown = allowed.shown();
            if (shown.size() > 1 && !shown[0].empty() && shown[0] != "0") {
                break;
            }
        }
        ASSERT_GT(shown.size(), 1u);
        EXPECT_NE(shown[0], "0") << "the live page shows no reading";
        log.signal(SIGINT);
        EXPECT_EQ(log.wait(), 0) << log.err();
    }
}

// Clients that send their request a byte at a time and come back when dropped, as many as the server
// takes and more: a client that sends its request at once is still answered, and no row is lost.
TEST(AppaLogServe, ClientsThatTrickleTheirRequestsLockNoOneOut) {
    Served served({"--frames", captures()});
    served.wait_for(2);
    const auto time_gets = [&](int count, std::vector<double>& seconds) {
        std::map<int, int> statuses;
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            ++statuses[get(served.port, "/api/reading").status];
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            std::this_thread::sleep_for(200ms);
        }
        return statuses;
    };
    std::vector<double> alone;
    time_gets(10, alone);

    constexpr std::size_t tricklers = 300;
    std::optional<Tricklers> trickle(std::in_place, served.port, tricklers);
    // Long enough for every trickler to be in, and for the first to pass a deadline of a few seconds.
    std::this_thread::sleep_for(3s);
    std::vector<double> among;
    const std::map<int, int> statuses = time_gets(20, among);
    const int connects = trickle->connects();
    trickle.reset();

    EXPECT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses.count(200), 1u) << "got " << statuses.begin()->first << " first";
    std::sort(alone.begin(), alone.end());
    std::sort(among.begin(), among.end());
    std::printf("a GET alone: median %.1f ms; among %zu trickling clients (%d connections): median %.1f ms "
                "(%.1f times), slowest %.1f ms\n",
                alone[alone.size() / 2] * 1000, tricklers, connects, among[among.size() / 2] * 1000,
                among[among.size() / 2] / alone[alone.size() / 2], among.back() * 1000);

    const std::uint64_t last = served.wait_for(1);
    ASSERT_EQ(served.stop(), 0) << served.log->err();
    const std::size_t rows = csv_rows(served.csv).size();
    EXPECT_GE(rows, last);
    EXPECT_NE(served.log->out().find(std::to_string(rows) + " readings"), std::string::npos) << rows;
}

// A request that comes a few bytes at a time for over a second is read at the server's pace, not as
// its bytes come, and still answered; the next one on the same connection, sent whole, is too.
TEST(AppaLogServe, ARequestThatTricklesIsAnsweredAndSoIsTheNextOnItsConnection) {
    Served served({"--frames", captures()});
    served.wait_for(1);
    const int fd = connect_to(served.port);
    ASSERT_GE(fd, 0);
    const std::string slow = "GET /api/reading HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (std::size_t at = 0; at < slow.size(); at += 4) {
        ASSERT_TRUE(send_all(fd, slow.substr(at, 4)));
        std::this_thread::sleep_for(120ms);
    }
    EXPECT_EQ(read_response(fd).status, 200);
    ASSERT_TRUE(send_all(fd, "GET /api/reading HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(read_response(fd).status, 200);
    close(fd);
    ASSERT_EQ(served.stop(), 0) << served.log->err();
}

TEST(AppaLogServe, FiftyClientsOnTheEventsAndTheReadingsAtOnce) {
    Served served({"--frames", captures()});
    const std::uint64_t start = served.wait_for(2);
    constexpr int clients = 60;
    constexpr std::uint64_t wanted = 6;

    std::vector<std::string> streams(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            const int fd = connect_to(served.port);
            if (fd < 0 || !send_all(fd, "GET /api/events?since=" + std::to_string(start) +
                                            " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
                return;
            }
            const auto deadline = Clock::now() + 20s;
            const std::string last = "id: " + std::to_string(start + wanted) + "\n";
            while (streams[i].find(last) == std::string::npos && Clock::now() < deadline) {
                pollfd ready{fd, POLLIN, 0};
                if (poll(&ready, 1, 200) <= 0) {
                    continue;
                }
                char buffer[8192];
                const ssize_t size = recv(fd, buffer, sizeof buffer, 0);
                if (size <= 0) {
                    break;
                }
                streams[i].append(buffer, static_cast<std::size_t>(size));
            }
            close(fd);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < clients; ++i) {
        SCOPED_TRACE("events client " + std::to_string(i));
        std::vector<std::uint64_t> ids;
        for (const std::string& line : lines(streams[i])) {
            if (line.rfind("id: ", 0) == 0) {
                ids.push_back(std::stoull(line.substr(4)));
            }
        }
        ASSERT_GE(ids.size(), wanted) << streams[i].substr(0, 300);
        for (std::size_t k = 0; k < ids.size(); ++k) {
            EXPECT_EQ(ids[k], start + 1 + k);
        }
    }

    threads.clear();
    std::vector<Response> answers(clients);
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] { answers[i] = get(served.port, "/api/readings"); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < clients; ++i) {
        SCOPED_TRACE("readings client " + std::to_string(i));
        ASSERT_EQ(answers[i].status, 200);
        const std::vector<std::string> objects = json_objects(answers[i].body);
        ASSERT_GE(objects.size(), start + wanted);
        EXPECT_EQ(answers[i].body.substr(answers[i].body.size() - 2), "]\n");
        for (std::size_t k = 0; k < objects.size(); ++k) {
            EXPECT_EQ(json_value(objects[k], "seq"), std::to_string(k + 1));
        }
    }
    EXPECT_EQ(served.stop(), 0);
}

TEST(AppaLogServe, AnAddressInUseOrNoAddressIsAClearError) {
    Served first({"--frames", captures()});
    TempDir dir;
    Meter meter(dir.path("meter"), {"--frames", captures()});
    // The page is beside the logging: a port another program holds is told, and the logging goes on.
    const Finished taken = run_log(
        {"--port", dir.path("meter"), "--serve", "127.0.0.1:" + std::to_string(first.port), "--count", "2"});
    EXPECT_EQ(taken.status, 0);
    EXPECT_NE(taken.err.find("cannot serve on 127.0.0.1:" + std::to_string(first.port)), std::string::npos)
        << taken.err;
    EXPECT_NE(taken.err.find("; logging without the live view\n"), std::string::npos) << taken.err;
    EXPECT_NE(taken.out.find("2 readings"), std::string::npos) << taken.out;
    for (const std::string bad : {"localhost:8080", "300.1.1.1:80"}) {
        const Finished refused = run_log({"--port", dir.path("meter"), "--serve", bad});
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_NE(refused.err.find("is not an IP address"), std::string::npos) << refused.err;
    }
    for (const std::string bad : {"", "70000", "http", "1.2.3.4:", ":80"}) {
        const Finished refused = run_log({"--port", dir.path("meter"), "--serve", bad});
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_NE(refused.err.find("--serve"), std::string::npos) << refused.err;
    }
    // A name to allow is a name, without a port, and only where there is a server to allow it.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--serve", "0", "--allow-host", "bench1:8080"},
                                               {"--serve", "0", "--allow-host", ""},
                                               {"--serve", "0", "--allow-host", "-bench1"},
                                               {"--allow-host", "bench1"}}) {
        std::vector<std::string> args = {"--port", dir.path("meter")};
        args.insert(args.end(), bad.begin(), bad.end());
        const Finished refused = run_log(args);
        EXPECT_EQ(refused.status, 2) << bad.back();
        EXPECT_NE(refused.err.find("--allow-host"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(first.stop(), 0);
}

// The truth through the JSON and the metrics: what the display shows, and answers that were no reading.
TEST(AppaLogServe, HeldValuesWordsOverloadAndBadAnswersInTheJsonAndTheMetrics) {
    struct Case {
        std::string name;
        std::string script;
        std::vector<std::string> meter_args;
        std::map<std::string, std::string> json;
        std::vector<std::string> metrics_present;
        std::vector<std::string> metrics_absent;
    };
    const std::vector<Case> cases = {
        {"live",
         "DC mV; 200 mV; auto; 14127; 2; mV; Reading\n",
         {},
         {{"value", "141.27"},
          {"unit", "mV"},
          {"value_base", "0.14127"},
          {"base_unit", "V"},
          {"status", "ok"}},
         {"appa_volts{meter=\"m1\",function=\"DC mV\",display=\"main\"} 0.14127",
          "appa_status{meter=\"m1\",status=\"ok\"} 1"},
         {}},
        {"Max",
         "DC V; 20 V; auto; 3195; 3; V; Max\n",
         {},
         {{"value", "3.195"}, {"annotation", "Max"}, {"status", "ok"}},
         {"appa_status{meter=\"m1\",status=\"ok\"} 1"},
         {"appa_volts"}},
        {"Min", "DC V; 20 V; auto; 1234; 3; V; Min\n", {}, {{"annotation", "Min"}}, {}, {"appa_volts"}},
        {"Hold",
         "DC V; 20 V; auto; 1234; 3; V; Auto Hold\n",
         {},
         {{"annotation", "Auto Hold"}},
         {},
         {"appa_volts"}},
        {"a display word",
         "DC V; 2 V; auto; 0; 4; V; ProbE\n",
         {},
         {{"value", ""}, {"value_base", "null"}, {"annotation", "ProbE"}, {"status", "message"}},
         {"appa_status{meter=\"m1\",status=\"message\"} 1"},
         {"appa_volts"}},
        {"OL",
         "Ohm; 20 MOhm; auto; OL\n",
         {},
         {{"value", ""}, {"unit", "MOhm"}, {"value_base", "null"}, {"status", "OL"}},
         {"appa_ohms{meter=\"m1\",function=\"Ohm\",display=\"main\"} +Inf",
          "appa_status{meter=\"m1\",status=\"OL\"} 1", "appa_up{meter=\"m1\"} 1"},
         {}},
        {"a negative OL",
         "DC V; 2 V; auto; -20000\n",
         {},
         {{"value", ""}, {"status", "OL"}},
         {"appa_volts{meter=\"m1\",function=\"DC V\",display=\"main\"} -Inf"},
         {}},
        {"kilo-ohms",
         "Ohm; 20 kOhm; auto; 12297; 3; kOhm; Reading\n",
         {},
         {{"value", "12.297"}, {"value_base", "12297"}, {"base_unit", "Ohm"}},
         {"appa_ohms{meter=\"m1\",function=\"Ohm\",display=\"main\"} 12297"},
         {}},
        {"sub display",
         "AC V; 200 V; auto; 19627; 2; V; Reading; 500; 1; Hz; Frequency\n",
         {},
         {{"sub_value", "50.0"}, {"sub_value_base", "50.0"}, {"sub_base_unit", "Hz"}},
         {"appa_volts{meter=\"m1\",function=\"AC V\",display=\"main\"} 196.27",
          "appa_hertz{meter=\"m1\",function=\"AC V\",display=\"sub\"} 50.0"},
         {}},
        // Answers that were no reading: the JSON and the metrics tell what the CSV tells of them.
        {"bad checksums",
         "DC V; 2 V; auto; 14127\n",
         {"--bad-checksum", "1"},
         {{"status", "bad checksum"}, {"function", ""}, {"value", ""}},
         {"appa_status{meter=\"m1\",status=\"bad checksum\"} 1", "appa_up{meter=\"m1\"} 0"},
         {"appa_volts", "appa_bad_answers_total{meter=\"m1\",kind=\"bad checksum\"} 0"}},
        {"answers cut short",
         "DC V; 2 V; auto; 14127\n",
         {"--truncate", "1"},
         {{"status", "cut short"}, {"function", ""}},
         {"appa_status{meter=\"m1\",status=\"cut short\"} 1"},
         {"appa_volts", "appa_bad_answers_total{meter=\"m1\",kind=\"cut short\"} 0"}},
        {"a bad answer now and then",
         "DC V; 2 V; auto; 14127\n",
         {"--bad-checksum", "2"},
         {{"value", "1.4127"}, {"status", "ok"}},
         {"appa_volts{meter=\"m1\",function=\"DC V\",display=\"main\"} 1.4127"},
         {"appa_bad_answers_total{meter=\"m1\",kind=\"bad checksum\"} 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> meter_args = {"--script", dir.file("script", c.script)};
        meter_args.insert(meter_args.end(), c.meter_args.begin(), c.meter_args.end());
        Served served(meter_args);
        // A few rows, so that a bad answer has come and gone.
        const std::uint64_t seq = served.wait_for(c.meter_args.empty() ? 1 : 4);
        ASSERT_GT(seq, 0u);
        const Response metrics = get(served.port, "/metrics");
        const Response readings = get(served.port, "/api/readings");
        const std::vector<std::string> objects = json_objects(readings.body);
        ASSERT_FALSE(objects.empty());
        // The newest row that holds a reading.
        std::string newest;
        for (const std::string& object : objects) {
            if (!json_value(object, "function").empty()) {
                newest = object;
            }
        }
        if (newest.empty()) {
            newest = objects.back(); // no reading at all: the row that says why
        }
        for (const auto& [key, value] : c.json) {
            EXPECT_EQ(json_value(newest, key), value) << key << " in " << newest;
        }
        const std::string exposition = dir.file("metrics.txt", metrics.body);
        const Finished check = run("/bin/sh", {"-c", "promtool check metrics < '" + exposition + "'"}, 30s);
        EXPECT_EQ(check.status, 0) << check.out << check.err << metrics.body;
        for (const std::string& text : c.metrics_present) {
            EXPECT_NE(metrics.body.find(text), std::string::npos) << text << "\n" << metrics.body;
        }
        for (const std::string& text : c.metrics_absent) {
            EXPECT_EQ(metrics.body.find(text), std::string::npos) << text << "\n" << metrics.body;
        }
        // The CSV file says the same as the JSON, row by row; the metrics' status is the newest row's, and
        // their counts of bad answers are the rows' counts.
        const auto rows = csv_rows(served.csv);
        ASSERT_GE(rows.size(), objects.size());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            EXPECT_EQ(rows[i][8], json_value(objects[i], "status"));
            EXPECT_EQ(rows[i][9], json_value(objects[i], "annotation"));
            EXPECT_EQ(rows[i][2], json_value(objects[i], "value"));
        }
        const std::string& last = objects.back();
        const auto count_in = [&](const std::string& kind) {
            const std::string name = "appa_bad_answers_total{meter=\"m1\",kind=\"" + kind + "\"} ";
            const std::size_t at = metrics.body.find(name);
            return at == std::string::npos ? -1 : std::stoll(metrics.body.substr(at + name.size()));
        };
        // The metrics were taken just before the rows.
        EXPECT_LE(count_in("bad checksum"), std::stoll(json_value(last, "bad_checksums")));
        EXPECT_LE(count_in("cut short"), std::stoll(json_value(last, "cut_short")));
        EXPECT_GE(count_in("bad checksum"), 0);
        // One status is 1: that of a row from the newest one when the metrics were taken on.
        std::vector<std::string> set;
        for (const std::string& line : lines(metrics.body)) {
            if (line.rfind("appa_status{", 0) == 0 && line.substr(line.size() - 2) == " 1") {
                const std::size_t start = line.find("status=\"") + 8;
                set.push_back(line.substr(start, line.rfind('"') - start));
            }
        }
        ASSERT_EQ(set.size(), 1u) << metrics.body;
        std::set<std::string> later;
        for (std::size_t i = seq - 1; i < objects.size(); ++i) {
            later.insert(json_value(objects[i], "status"));
        }
        EXPECT_TRUE(later.count(set.front())) << set.front();
        EXPECT_EQ(served.stop(), 0);
    }
}

// Mains voltage that wanders a little, with its frequency on the sub display.
std::string mains_script() {
    std::string script;
    for (int i = 0; i < 24; ++i) {
        const int volts = 2298 + static_cast<int>(std::lround(6 * std::sin(i * 2 * M_PI / 24))) + (i * 7) % 3;
        script += "AC V; 750 V; auto; " + std::to_string(volts) + "; 1; V; Reading; " +
                  std::to_string(499 + i % 3) + "; 1; Hz; Frequency\n";
    }
    return script;
}

TEST(AppaLogServe, ChromiumShowsTheReadingChangeAndItsChart) {
    TempDir dir;
    Served served({"--script", dir.file("script", mains_script())});
    served.wait_for(8);
    TempDir profile;
    Browser browser(profile.path("profile"), served.url, 900, 760);
    std::vector<std::string> shown;
    std::vector<std::string> first;
    const auto deadline = Clock::now() + 30s;
    for (int looked = 0; looked < 2 && Clock::now() < deadline;) {
        shown = browser.shown();
        // Ten readings in, so that the chart has a line to show, and the figures of its window come.
        if (shown.size() != 8 || shown[0] == "0" || std::stoull(shown[0]) < 10 || shown[4] == "0" ||
            (!first.empty() && shown[0] == first[0])) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        SCOPED_TRACE(browser.evaluate(Browser::shown_probe));
        // What the page shows is what appa-log served for that row.
        const Response row =
            get(served.port, "/api/readings?since=" + std::to_string(std::stoull(shown[0]) - 1));
        const std::vector<std::string> objects = json_objects(row.body);
        ASSERT_FALSE(objects.empty());
        EXPECT_EQ(shown[1], json_value(objects.front(), "value"));
        std::string function = json_value(objects.front(), "function");
        std::string range = json_value(objects.front(), "range");
        EXPECT_EQ(shown[2], function);
        EXPECT_EQ(shown[7], range);
        EXPECT_EQ(shown[3], "ok");
        // The status's look and meaning, as the page learnt them from appa-log.
        EXPECT_EQ(browser.evaluate("document.querySelector('.meter .status').className + '|' + "
                                   "document.querySelector('.meter .status').title"),
                  "status live|a value");
        EXPECT_GT(std::stoi(shown[4]), 0) << "no points in the chart";
        EXPECT_EQ(shown[5], "true") << "no chart drawn";
        EXPECT_NE(shown[6], "\u2013");
        if (first.empty()) {
            first = shown;
        }
        ++looked;
    }
    ASSERT_FALSE(first.empty()) << "the page showed no reading: " << browser.evaluate(Browser::shown_probe);
    EXPECT_GT(std::stoull(shown[0]), std::stoull(first[0])) << "the page did not follow the readings";

    // Every reading held, and the sub value beside the main one.
    EXPECT_EQ(browser.evaluate("document.querySelector('[data-window=\"0\"]').click();"
                               "document.getElementById('show-sub').click(); 'clicked'"),
              "clicked");
    std::this_thread::sleep_for(1500ms);
    const std::string png = browser.screenshot();
    ASSERT_GT(png.size(), 10000u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    TempDir ignored;
    std::filesystem::remove(SCREENSHOT);
    const std::string written = ignored.file("page.png", png);
    std::filesystem::copy_file(written, SCREENSHOT);

    // On a phone's screen: the reading shows, and nothing is wider than the screen.
    Browser phone(profile.path("phone"), served.url, 800, 844);
    phone.emulate_phone(390, 844);
    std::string fits;
    const auto phone_deadline = Clock::now() + 20s;
    while (Clock::now() < phone_deadline) {
        fits = phone.evaluate("document.querySelector('.meter .value').seq > 0 ? "
                              "[window.innerWidth, document.documentElement.scrollWidth].join('|') : ''");
        if (!fits.empty() && fits != "<error>") {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    const std::vector<std::string> widths = split(fits, '|');
    ASSERT_EQ(widths.size(), 2u) << fits;
    EXPECT_LE(std::stoi(widths[1]), std::stoi(widths[0])) << "wider than the screen";
    EXPECT_LE(std::stoi(widths[0]), 400);
    const std::string phone_shot = std::filesystem::path(SCREENSHOT).replace_extension(".phone.png").string();
    std::filesystem::remove(phone_shot);
    std::filesystem::copy_file(ignored.file("phone.png", phone.screenshot()), phone_shot);
    EXPECT_EQ(served.stop(), 0);
}

// What stands in the value's place for OL and for a word on the display, and the status's look: the
// page takes both from the statuses appa-log serves.
TEST(AppaLogServe, ChromiumShowsOverloadAndADisplayWordWhereTheValueWouldBe) {
    TempDir dir;
    Served served(
        {"--script", dir.file("script", "Ohm; 20 MOhm; auto; OL\nDC V; 2 V; auto; 0; 4; V; ProbE\n")});
    served.wait_for(1);
    TempDir profile;
    Browser browser(profile.path("profile"), served.url, 900, 760);
    const std::string probe =
        "(() => { const $ = (c) => document.querySelector('.meter .' + c);"
        " return [$('status').textContent, $('value').textContent, $('unit').textContent,"
        " $('annotation').textContent, $('status').className].join('|'); })()";
    std::set<std::string> seen;
    const auto deadline = Clock::now() + 30s;
    while (seen.size() < 2 && Clock::now() < deadline) {
        const std::vector<std::string> shown = split(browser.evaluate(probe), '|');
        if (shown.size() == 5 && (shown[0] == "OL" || shown[0] == "message")) {
            SCOPED_TRACE(shown[0]);
            // The status and the value may be of two rows while the page redraws; the next look settles it.
            if (shown[0] == "OL" && shown[1] == "OL") {
                EXPECT_NE(shown[2], "") << "the unit stays beside OL";
                EXPECT_EQ(shown[4], "status warn");
                seen.insert(shown[0]);
            } else if (shown[0] == "message" && shown[1] == "ProbE") {
                EXPECT_EQ(shown[2], "");
                EXPECT_EQ(shown[3], "");
                EXPECT_EQ(shown[4], "status warn");
                seen.insert(shown[0]);
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(seen.size(), 2u) << browser.evaluate(probe);
    EXPECT_EQ(served.stop(), 0);
}

// A bench as Prometheus stores it: a value, an overload, and a meter that never answers, each with the
// series an alert on it needs.
TEST(AppaLogServe, PrometheusScrapesTheMetersValuesOverloadsAndSilence) {
    TempDir dir;
    Meter volts(dir.path("v"), {"--script", dir.file("v.script", "DC mV; 200 mV; auto; 14127; 2; mV; Reading\n")});
    Meter ohms(dir.path("r"), {"--script", dir.file("r.script", "Ohm; 20 MOhm; auto; OL\n")});
    Meter off(dir.path("i"), {"--switch-on-after", "86400"});
    Process log(APPA_LOG, {"--port", "V=" + dir.path("v"), "--port", "R=" + dir.path("r"), "--port",
                           "I=" + dir.path("i"), "--serve", "0"});
    const int served = served_port(log, 10s);
    ASSERT_NE(served, 0) << log.err();
    const int port = free_port();
    const std::string config =
        dir.file("prometheus.yml", "global:\n  scrape_interval: 1s\n"
                                   "scrape_configs:\n  - job_name: appa\n"
                                   "    static_configs:\n      - targets: ['127.0.0.1:" +
                                       std::to_string(served) + "']\n");
    Process prometheus("/usr/bin/prometheus",
                       {"--config.file=" + config, "--storage.tsdb.path=" + dir.path("tsdb"),
                        "--web.listen-address=127.0.0.1:" + std::to_string(port)});
    const auto query = [&](const std::string& expression) {
        return get(port, "/api/v1/query?query=" + expression).body;
    };
    // Each query with what its answer must hold once the scrapes have brought it.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"appa_volts", {"\"meter\":\"V\"", "\"function\":\"DC mV\"", "\"0.14127\"]"}},
        // The overload stays in the resistance's series, above any bound.
        {"appa_ohms%3E1e12", {"\"meter\":\"R\"", "\"display\":\"main\"", "\"+Inf\"]"}},
        {"appa_up%7Bmeter=%22I%22%7D", {"\"job\":\"appa\"", "\"0\"]"}},
        {"appa_up%7Bmeter=%22R%22%7D", {"\"1\"]"}},
        // The silent meter's age counts from the start, so that the silence rule has a series to see.
        {"appa_reading_age_seconds%7Bmeter=%22I%22%7D%3E0", {"\"meter\":\"I\""}},
        {"appa_readings_total%7Bmeter=%22V%22%7D%3E0", {"\"job\":\"appa\""}},
        {"up", {"\"1\"]"}},
    };
    std::map<std::string, std::string> answers;
    const auto holds = [](const std::string& answer, const std::vector<std::string>& texts) {
        return std::all_of(texts.begin(), texts.end(),
                           [&](const std::string& text) { return answer.find(text) != std::string::npos; });
    };
    const auto deadline = Clock::now() + 60s;
    for (bool all = false; !all && Clock::now() < deadline;) {
        all = true;
        for (const auto& [expression, texts] : expected) {
            answers[expression] = query(expression);
            all = all && holds(answers[expression], texts);
        }
        std::this_thread::sleep_for(250ms);
    }
    for (const auto& [expression, texts] : expected) {
        EXPECT_TRUE(holds(answers[expression], texts)) << expression << ": " << answers[expression] << "\n"
                                                       << prometheus.err().substr(0, 2000);
    }
    // No meter's value is a series of another's quantity, and the silent one has none.
    EXPECT_EQ(query("appa_volts%7Bmeter!=%22V%22%7D").find("\"meter\""), std::string::npos);
    EXPECT_EQ(query("%7Bmeter=%22I%22,function!=%22%22%7D").find("\"meter\""), std::string::npos);
    prometheus.signal(SIGTERM);
    prometheus.wait(10s);
    log.signal(SIGINT);
    EXPECT_EQ(log.wait(10s), 0) << log.err();
}

} // namespace
} // namespace appa_log::test
