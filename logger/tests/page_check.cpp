// The live page of an appa-log that serves already, somewhere else, opened in headless Chromium as a user
// opens it: the reading shows and matches what appa-log served for it, follows the next reading, and the
// chart has points. The test command runs it against appa-log.exe under Wine. Exits 0 when all holds.
//   appa_log_page_check URL SCREENSHOT
#include "appa/display.h"
#include "browser.h"
#include "http_client.h"

#include "temp_dir.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace appa_log::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

int fail(const std::string& why) {
    std::printf("FAIL: %s\n", why.c_str());
    return 1;
}

} // namespace

int check(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: appa_log_page_check http://127.0.0.1:PORT/ SCREENSHOT.png\n");
        return 2;
    }
    const std::string url = argv[1];
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0) {
        return fail("not a page on the loopback: " + url);
    }
    const int port = std::stoi(url.substr(prefix.size()));
    cli::TempDir profile;
    Browser browser(profile.path("profile"), url, 900, 760);

    std::vector<std::string> first, shown;
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        shown = browser.shown();
        // A few readings in, so that the chart has a line to show.
        if (shown.size() == 8 && shown[0] != "0" && std::stoull(shown[0]) >= 3 &&
            (first.empty() || shown[0] != first[0])) {
            if (first.empty()) {
                first = shown;
            } else if (std::stoi(shown[4]) > 0) {
                // The chart too: it opens from a fetch of its own, which a busy machine answers after the
                // cards have their rows from the events.
                break;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    if (first.empty() || shown == first || shown.size() != 8) {
        return fail("the page did not show a reading and then the next: " +
                    browser.evaluate(Browser::shown_probe));
    }
    // What the page shows of a row is what appa-log served for it; the newer row may still move on.
    const Response row = get(port, "/api/readings?since=" + std::to_string(std::stoull(first[0]) - 1));
    const std::vector<std::string> objects = json_objects(row.body);
    if (objects.empty() || json_value(objects.front(), "value") != first[1] ||
        appa::with_symbols(json_value(objects.front(), "function"), appa::Symbols::unicode) != first[2]) {
        return fail("the page showed '" + first[1] + " " + first[2] + "' for row " + first[0] +
                    ", appa-log served " + (objects.empty() ? row.body : objects.front()));
    }
    if (first[3] != "ok" || std::stoi(shown[4]) <= 0 || shown[5] != "true") {
        return fail("no status ok, or no chart with points: " + browser.evaluate(Browser::shown_probe));
    }
    // A card a meter of the run, in its order, and a series a meter in the chart.
    const std::string config = get(port, "/api/config").body;
    const std::size_t meters_at = config.find("\"meters\":[");
    const std::vector<std::string> meters = json_objects(
        meters_at == std::string::npos ? ""
                                       : config.substr(meters_at, config.find(']', meters_at) - meters_at));
    std::string names;
    for (const std::string& meter : meters) {
        names += (names.empty() ? "" : " ") + json_value(meter, "name");
    }
    const std::string cards = browser.evaluate(
        "[...document.querySelectorAll('.meter')].map((card) => card.dataset.meter).join(' ')");
    const std::string series =
        browser.evaluate("String(document.querySelectorAll('#stats tbody tr').length)");
    if (names.empty() || cards != names || std::stoul(series) < meters.size()) {
        return fail("the page's cards '" + cards + "' and " + series + " series, for the meters '" + names +
                    "'");
    }
    std::ofstream(argv[2], std::ios::binary) << browser.screenshot();
    std::printf(
        "ok:   the page at %s showed the meters %s, %s %s (row %s), then row %s, and a chart of %s points "
        "in %s series\n",
        url.c_str(), names.c_str(), first[1].c_str(), first[2].c_str(), first[0].c_str(), shown[0].c_str(),
        shown[4].c_str(), series.c_str());
    return 0;
}

int main(int argc, char** argv) {
    try {
        return check(argc, argv);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}
