// Figures, not verdicts: the live page with a day held (24 hours at 0.5 s, filled here into a server of
// this process), opened in headless Chromium with one meter and with four. The bytes the page fetches to
// open, against those of every row held (/api/readings, which the page once fetched), and the page's
// script time for one new reading in the "all" window, against the same in the minute's window.
#include "browser.h"
#include "http_client.h"
#include "ring.h"
#include "run_json.h"
#include "server.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace appa_log::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool wait_for(Browser& browser, const std::string& expression,
              const std::function<bool(const std::string&)>& done, std::chrono::seconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        const std::string value = browser.evaluate(expression);
        if (value != "<error>" && done(value)) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// A round of every meter at `time`: AC volts that wander about 190 V, with the frequency on the sub display.
Round round_at(std::chrono::system_clock::time_point time, std::size_t meters, std::uint64_t n) {
    Round round;
    round.time = time;
    for (std::size_t meter = 0; meter < meters; ++meter) {
        Row row;
        row.time = time;
        row.readings = n;
        const auto volts = static_cast<std::int32_t>(19000 + (n * 7 + meter * 13) % 200);
        row.reading = appa::Reading{1, 0, 0, 2, false, {volts, 2, 0x01, 0x01}, {500, 1, 0x0F, 0x02}};
        row.status = reading_status(*row.reading);
        round.rows.push_back(row);
    }
    return round;
}

// Seconds of the page's script and of all its work while `rounds` new rounds come, 4 a second.
struct Work {
    double script = 0;
    double task = 0;
};
Work while_rounds_come(Browser& browser, Server& server, std::size_t meters, std::uint64_t& n, int rounds) {
    const double script = browser.metric("ScriptDuration"), task = browser.metric("TaskDuration");
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_until(start + i * 250ms);
        if (meters > 0) {
            server.add(round_at(std::chrono::system_clock::now(), meters, ++n));
        }
    }
    std::this_thread::sleep_until(start + rounds * 250ms + 250ms);
    return {browser.metric("ScriptDuration") - script, browser.metric("TaskDuration") - task};
}

void measure(std::size_t meters) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < meters; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "m%zu", i + 1);
        names.emplace_back(name);
    }
    const Table table(names);
    Server server;
    const Server::Started started = server.start(
        table, config_json(table, std::vector<std::string>(meters, "/dev/null"), 0.5), "127.0.0.1", 0);
    ASSERT_TRUE(started.error.empty()) << started.error;
    const int port = std::stoi(started.url.substr(started.url.rfind(':') + 1));

    // A day held, ending now.
    const auto now = std::chrono::system_clock::now();
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < Ring::day_at_fastest; ++i) {
        server.add(round_at(now - (Ring::day_at_fastest - i) * 500ms, meters, ++n));
    }
    const Response every_row = get(port, "/api/readings");
    ASSERT_EQ(every_row.status, 200);
    const double every_row_bytes = double(every_row.head.size() + every_row.body.size());

    cli::TempDir profile;
    Browser browser(profile.path("profile"), started.url, 1100, 900);
    const auto loaded = [](int loads) {
        return [=](const std::string& value) { return std::stoi(value) >= loads; };
    };
    ASSERT_TRUE(wait_for(browser, "document.getElementById('chart').dataset.loads", loaded(1)));
    ASSERT_TRUE(wait_for(browser, "document.getElementById('chart').dataset.points",
                         [](const std::string& points) { return std::stoi(points) > 0; }))
        << get(port, "/api/reading").body;
    // Every request finished by now: the page, its files, its JSON; the event stream goes on and is not
    // counted (it brings what comes after the opening).
    const std::string transferred =
        "String(performance.getEntriesByType('navigation').concat("
        "performance.getEntriesByType('resource')).reduce((n, e) => n + e.transferSize, 0))";
    const double bytes = std::stod(browser.evaluate(transferred));
    std::printf(
        "benchmark appa-log page: bytes to open with a day held (%zu rounds) of %zu meter%s: %.0f, %.4f "
        "of every row held (/api/readings, %.0f bytes), %.3f of the goal of 1 MB\n",
        Ring::day_at_fastest, meters, meters == 1 ? "" : "s", bytes, bytes / every_row_bytes, every_row_bytes,
        bytes / 1e6);

    // The page's own timers alone, then with a round every 250 ms, in the minute's window and in all.
    constexpr int rounds = 80;
    const Work idle = while_rounds_come(browser, server, 0, n, rounds);
    const Work minute = while_rounds_come(browser, server, meters, n, rounds);
    EXPECT_EQ(browser.evaluate("document.querySelector('[data-window=\"0\"]').click(); 'clicked'"),
              "clicked");
    ASSERT_TRUE(wait_for(browser, "document.getElementById('chart').dataset.loads", loaded(2)));
    const double all_bytes = std::stod(browser.evaluate(transferred)) - bytes;
    std::printf("benchmark appa-log page: bytes of the \"all\" window's history with a day held of %zu "
                "meter%s: %.0f, "
                "%.4f of every row held\n",
                meters, meters == 1 ? "" : "s", all_bytes, all_bytes / every_row_bytes);
    const Work all = while_rounds_come(browser, server, meters, n, rounds);
    const auto per_reading = [&](double seconds, double baseline) {
        return (seconds - baseline) * 1000 / rounds;
    };
    const double all_ms = per_reading(all.script, idle.script),
                 minute_ms = per_reading(minute.script, idle.script);
    std::printf(
        "benchmark appa-log page: script ms per new reading in the \"all\" window with a day held, %zu "
        "meter%s: "
        "%.3f ms (all its work %.3f ms), %.2f of the same in the 1 min window (%.3f ms), %.3f of the goal "
        "of 2 ms\n",
        meters, meters == 1 ? "" : "s", all_ms, per_reading(all.task, idle.task), all_ms / minute_ms,
        minute_ms, all_ms / 2);
    server.stop();
}

TEST(PageBenchmark, ADayHeldOfOneMeter) {
    measure(1);
}

TEST(PageBenchmark, ADayHeldOfFourMeters) {
    measure(4);
}

} // namespace
} // namespace appa_log::test
