// Figures, not verdicts: the live page with a day held (24 hours at 0.5 s, filled here into a server of
// this process), opened in headless Chromium with one meter and with four. The bytes the page fetches to
// open, against those of every row held (/api/readings, which the page once fetched), and the page's
// script time for one new reading in each window (1 min, 10 min, 1 h, all), against its goal of 1 ms.
#include "browser.h"
#include "http_client.h"
#include "ring.h"
#include "run_json.h"
#include "server.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// Seconds of the page's script and of all its work while `rounds` new rounds come, 4 a second; and the
// processor time its main thread took, which a machine busy with other work does not stretch as it
// stretches the other two.
struct Work {
    double script = 0;
    double task = 0;
    double thread = 0;
};
Work while_rounds_come(Browser& browser, Server& server, std::size_t meters, std::uint64_t& n, int rounds) {
    const double script = browser.metric("ScriptDuration"), task = browser.metric("TaskDuration"),
                 thread = browser.metric("ThreadTime");
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_until(start + i * 250ms);
        if (meters > 0) {
            server.add(round_at(std::chrono::system_clock::now(), meters, ++n));
        }
    }
    std::this_thread::sleep_until(start + rounds * 250ms + 250ms);
    return {browser.metric("ScriptDuration") - script, browser.metric("TaskDuration") - task,
            browser.metric("ThreadTime") - thread};
}

// The test command runs one meter's beside the tests, whose programs would take the processor from the
// page as it works and stretch its script time: the page goes first (this thread, and so the server's
// threads and Chromium that it starts), where the system lets it. Four meters', the page's goal, it runs
// with the benchmarks, alone.
void go_first() {
    if (setpriority(PRIO_PROCESS, 0, -10) == 0) {
        std::printf("benchmark appa-log page: its server and Chromium at priority -10, ahead of what runs beside\n");
    } else {
        std::printf("benchmark appa-log page: its server and Chromium at the priority of what runs beside (%s)\n",
                    std::strerror(errno));
    }
}

void measure(std::size_t meters) {
    go_first();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < meters; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "m%zu", i + 1);
        names.emplace_back(name);
    }
    const Table table(names);
    Server server;
    const Server::Started started = server.start(
        table, RunConfig{std::vector<std::string>(meters, "/dev/null"), 0.5}, "127.0.0.1", 0);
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
    ASSERT_TRUE(wait_for(browser, "document.getElementById('charts').dataset.loads", loaded(1)));
    ASSERT_TRUE(wait_for(browser, "document.getElementById('charts').dataset.points",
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

    // The page's own timers alone, then with a round every 250 ms in each window: the page's goal is
    // 1 ms of script a new reading in every one of them.
    constexpr int rounds = 80;
    browser.collect_garbage();
    const Work idle = while_rounds_come(browser, server, 0, n, rounds);
    const auto per_reading = [&](double seconds, double baseline) {
        return (seconds - baseline) * 1000 / rounds;
    };
    struct Window {
        const char* seconds; // the button's data-window
        const char* name;
    };
    double minute_ms = 0;
    int loads = 1;
    for (const Window window : {Window{"60", "1 min"}, Window{"600", "10 min"}, Window{"3600", "1 h"},
                                Window{"0", "all"}}) {
        const double before = std::stod(browser.evaluate(transferred));
        if (std::string(window.seconds) != "60") {
            EXPECT_EQ(browser.evaluate(std::string("document.querySelector('[data-window=\"") + window.seconds +
                                       "\"]').click(); 'clicked'"),
                      "clicked");
            ++loads;
            ASSERT_TRUE(wait_for(browser, "document.getElementById('charts').dataset.loads", loaded(loads)));
            // The window's opening done (its figures, its first drawing) and its garbage collected: the
            // figure is the work of the readings, not of the click before them.
            std::this_thread::sleep_for(2s);
        }
        browser.collect_garbage();
        const double window_bytes = std::stod(browser.evaluate(transferred)) - before;
        // A profile of each window's rounds for whoever looks for their cost, where one is asked for
        // (APPA_PAGE_PROFILE=folder, a file a window that Chromium's DevTools open); its sampling makes
        // the figures of that run larger.
        const char* profiles = std::getenv("APPA_PAGE_PROFILE");
        if (profiles) {
            browser.start_profile();
        }
        const Work work = while_rounds_come(browser, server, meters, n, rounds);
        if (profiles) {
            const std::string file = std::string(profiles) + "/" + std::to_string(meters) + "-meters-" +
                                     window.seconds + ".cpuprofile";
            std::ofstream out(file);
            out << browser.stop_profile();
            EXPECT_TRUE(out.flush().good()) << "could not write the profile " << file;
        }
        const double ms = per_reading(work.script, idle.script);
        if (minute_ms == 0) {
            minute_ms = ms;
        }
        std::printf("benchmark appa-log page: script ms per new reading in the \"%s\" window with a day held, "
                    "%zu meter%s: %.3f ms (all its work %.3f ms, its main thread's processor time %.3f ms), "
                    "%.3f of the goal of 1 ms, %.2f of the 1 min window's; its history and figures %.0f bytes, "
                    "%.4f of every row held\n",
                    window.name, meters, meters == 1 ? "" : "s", ms, per_reading(work.task, idle.task),
                    per_reading(work.thread, idle.thread), ms,
                    ms / minute_ms, window_bytes, window_bytes / every_row_bytes);
    }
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
