// The live page of several meters in headless Chromium, as a user opens it on a desk's screen and on a
// phone's: appa-log as a process over simulated meters, each on a pseudo-terminal of its own. The
// screenshots go to build/host/screenshots, to be looked at.
#include "browser.h"
#include "harness.h"
#include "http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace appa_log::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Played {
    std::string name;   // the meter's name on appa-log's command line
    std::string script; // what its simulator answers, one reading a line
    std::vector<std::string> faults = {}; // the simulator's, "--silent-after 8"
};

// appa-log serving the meters given, each a simulator playing its script.
class Bench {
  public:
    explicit Bench(const std::vector<Played>& meters, const std::vector<std::string>& log_args = {}) {
        std::vector<std::string> args = {"--serve", "0"};
        for (const Played& meter : meters) {
            const std::string link = dir.path(meter.name + ".tty");
            std::vector<std::string> played = {"--delay", "20", "--script",
                                               dir.file(meter.name + ".script", meter.script)};
            played.insert(played.end(), meter.faults.begin(), meter.faults.end());
            simulators.push_back(std::make_unique<Meter>(link, played));
            args.insert(args.end(), {"--port", meter.name + "=" + link});
        }
        args.insert(args.end(), log_args.begin(), log_args.end());
        log = std::make_unique<Process>(APPA_LOG, args);
        port = served_port(*log, 10s);
        if (port == 0) {
            throw std::runtime_error("appa-log did not say where it serves: " + log->err());
        }
        url = "http://127.0.0.1:" + std::to_string(port) + "/";
    }

    // Stops appa-log as Ctrl+C does; its exit status.
    int stop() {
        log->signal(SIGINT);
        return log->wait();
    }

    TempDir dir;
    std::vector<std::unique_ptr<Meter>> simulators;
    std::unique_ptr<Process> log;
    int port = 0;
    std::string url;
};

// A reading a line, one wave of `lines` readings: `count` goes from `first` up by 7 times `by` and back,
// on the display as the line's pattern has it.
std::string readings(const std::string& pattern, int first, int by, int lines) {
    std::string script;
    for (int i = 0; i < lines; ++i) {
        std::string line = pattern;
        const double wave = 3.5 * (1 - std::cos(2 * M_PI * i / lines));
        line.replace(line.find('#'), 1, std::to_string(first + static_cast<int>(std::lround(by * wave))));
        script += line + "\n";
    }
    return script;
}

// The cards as the page shows them, a line a card: name, the row's seq, value, unit, function, status.
constexpr const char* cards_probe =
    "[...document.querySelectorAll('.meter')].map((card) => { const $ = (c) => card.querySelector('.' + c);"
    " return [card.dataset.meter, String($('value').seq), $('value').textContent, $('unit').textContent,"
    " $('function').textContent, $('status').textContent, $('expression').textContent].join('|'); })"
    ".join('\\n')";
// The figures under the chart, a line a series: its name, min, max, mean, readings, its colour and line.
constexpr const char* stats_probe =
    "[...document.querySelectorAll('#stats tbody tr')].map((row) => [...row.cells].map((c) => c.textContent)"
    ".concat([row.querySelector('.swatch').style.borderTopColor,"
    " row.querySelector('.swatch').style.borderTopStyle]).join('|')).join('\\n')";
// The base unit of each chart's one y axis, a line a chart, as the page made them (their labels are
// drawn, not text).
constexpr const char* axes_probe =
    "(() => { const box = document.getElementById('charts'); const made = box.querySelectorAll('.chart');"
    " const units = (box.dataset.axes || '').split(' ').filter(Boolean);"
    " const axes = [...made].map((c) => c.querySelectorAll('.u-axis').length);"
    " return made.length === units.length && axes.every((n) => n === 2) ? units.join('\\n')"
    " : 'charts made: ' + made.length + ', axes: ' + axes + ', units: ' + units; })()";
// The charts' titles, a quantity and function each: "DC V|AC V|Hz".
constexpr const char* charts_probe =
    "[...document.querySelectorAll('#charts .chart')].map((c) => c.dataset.chart).join('|')";
// The page's requests, a line each, in order.
constexpr const char* requests_probe =
    "performance.getEntriesByType('resource').map((entry) => new URL(entry.name).pathname +"
    " new URL(entry.name).search).join('\\n')";

// The first value of `expression` that `done` accepts within `limit`; the last one seen otherwise.
std::string wait_until(Browser& browser, const std::string& expression,
                       const std::function<bool(const std::string&)>& done,
                       std::chrono::seconds limit = 30s) {
    std::string value;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        value = browser.evaluate(expression);
        if (value != "<error>" && done(value)) {
            return value;
        }
        std::this_thread::sleep_for(100ms);
    }
    return value;
}

std::vector<std::vector<std::string>> table(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines(text)) {
        rows.push_back(split(line, '|'));
    }
    return rows;
}

// Every card shows a row from `seq` on.
std::function<bool(const std::string&)> cards_from(std::size_t cards, std::uint64_t seq) {
    return [=](const std::string& text) {
        const auto rows = table(text);
        return rows.size() == cards && std::all_of(rows.begin(), rows.end(), [&](const auto& row) {
                   return row.size() == 7 && std::stoull(row[1]) >= seq;
               });
    };
}

std::function<bool(const std::string&)> series_count(std::size_t count) {
    return [=](const std::string& text) {
        const auto rows = table(text);
        return rows.size() == count && std::all_of(rows.begin(), rows.end(), [](const auto& row) {
                   return row.size() == 7 && row[4] != "0";
               });
    };
}

void save_screenshot(Browser& browser, const std::string& name) {
    std::filesystem::create_directories(SCREENSHOTS);
    const std::string png = browser.screenshot();
    EXPECT_EQ(png.substr(1, 3), "PNG") << name;
    std::ofstream(std::string(SCREENSHOTS) + "/" + name, std::ios::binary) << png;
}

// The number of a figure the page shows, "51.2 mA", in the unit's base: 0.0512.
double base_number(const std::string& shown) {
    const std::size_t space = shown.find(' ');
    double value = std::stod(shown.substr(0, space));
    const std::string unit = space == std::string::npos ? "" : shown.substr(space + 1);
    const std::vector<std::pair<std::string, double>> prefixes = {
        {"G", 1e9}, {"M", 1e6}, {"k", 1e3}, {"m", 1e-3}, {"\u00b5", 1e-6}, {"n", 1e-9}, {"p", 1e-12}};
    for (const auto& [prefix, factor] : prefixes) {
        if (unit.size() > prefix.size() && unit.rfind(prefix, 0) == 0) {
            value *= factor;
        }
    }
    return value;
}

TEST(AppaLogPage, TwoMetersEachWithItsCardSeriesColourAndAxis) {
    Bench bench({{"V", readings("DC V; 20 V; auto; #", 12000, 3, 8)},
                 {"I", readings("DC mA; 200 mA; auto; #", 5120, 5, 8)}});
    TempDir profile;
    Browser browser(profile.path("profile"), bench.url, 1100, 900);
    const auto cards = table(wait_until(browser, cards_probe, cards_from(2, 6)));
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0][0], "V");
    EXPECT_EQ(cards[1][0], "I");
    // What a card shows is what appa-log served for its meter in that round.
    for (const auto& card : cards) {
        SCOPED_TRACE(card[0]);
        const Response round =
            get(bench.port, "/api/readings?since=" + std::to_string(std::stoull(card[1]) - 1));
        std::string served;
        for (const std::string& object : json_objects(round.body)) {
            if (json_value(object, "meter") == card[0] && served.empty()) {
                served = object;
            }
        }
        ASSERT_FALSE(served.empty()) << round.body;
        EXPECT_EQ(card[2], json_value(served, "value"));
        EXPECT_EQ(card[3], json_value(served, "unit"));
        EXPECT_EQ(card[4], json_value(served, "function"));
        EXPECT_EQ(card[5], "ok");
    }

    // A series a meter, in a colour of its own, each with its own figures in its own unit.
    const auto stats = table(wait_until(browser, stats_probe, series_count(2)));
    ASSERT_EQ(stats.size(), 2u) << browser.evaluate(stats_probe);
    EXPECT_EQ(stats[0][0], "V DC V");
    EXPECT_EQ(stats[1][0], "I DC mA");
    EXPECT_NE(stats[0][5], stats[1][5]) << "one colour for two meters";
    for (int figure = 1; figure <= 3; ++figure) {
        EXPECT_NEAR(base_number(stats[0][figure]), 12.01, 0.02) << stats[0][figure];
        EXPECT_NE(stats[0][figure].find(" V"), std::string::npos) << stats[0][figure];
        EXPECT_NEAR(base_number(stats[1][figure]), 0.0513, 0.0003) << stats[1][figure];
        EXPECT_NE(stats[1][figure].find(" mA"), std::string::npos) << stats[1][figure];
    }
    // An axis a quantity: volts on one, amperes on the other.
    const auto axes = lines(browser.evaluate(axes_probe));
    ASSERT_EQ(axes.size(), 2u) << browser.evaluate(axes_probe);
    EXPECT_EQ(axes, (std::vector<std::string>{"V", "A"}));

    // The chart opened from the history at its width, never from every row held.
    const auto requests = lines(browser.evaluate(requests_probe));
    std::set<std::string> asked;
    for (const std::string& request : requests) {
        EXPECT_EQ(request.rfind("/api/readings", 0), std::string::npos) << request;
        if (request.rfind("/api/history?", 0) == 0) {
            asked.insert(request.substr(0, request.find('&')));
            const std::size_t points = request.find("points=");
            ASSERT_NE(points, std::string::npos) << request;
            EXPECT_LE(std::stoi(request.substr(points + 7)), 1100) << request;
        }
    }
    EXPECT_EQ(asked, (std::set<std::string>{"/api/history?meter=V", "/api/history?meter=I"}));
    save_screenshot(browser, "page-two-meters.png");
    EXPECT_EQ(bench.stop(), 0);
}

TEST(AppaLogPage, FourMetersSideBySideAndVoltsShareAnAxis) {
    Bench bench({{"Vin", readings("DC V; 20 V; auto; #", 12000, 4, 24)},
                 {"Vout", readings("DC V; 20 V; auto; #", 5010, 2, 24)},
                 {"R", readings("Ohm; 20 kOhm; auto; #", 4700, 1, 24)},
                 {"T", readings("Temperature C; 400 degC; auto; #", 2315, 2, 24)}});
    TempDir profile;
    Browser browser(profile.path("profile"), bench.url, 1280, 960);
    const auto cards = table(wait_until(browser, cards_probe, cards_from(4, 6)));
    ASSERT_EQ(cards.size(), 4u) << browser.evaluate(cards_probe);
    const std::vector<std::string> names = {"Vin", "Vout", "R", "T"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(cards[i][0], names[i]);
        EXPECT_EQ(cards[i][5], "ok") << names[i];
    }
    // On a desk's screen, side by side: one row of cards.
    const std::string tops = browser.evaluate("[...document.querySelectorAll('.meter')].map((c) => "
                                              "Math.round(c.getBoundingClientRect().top)).join('|')");
    const auto top = split(tops, '|');
    ASSERT_EQ(top.size(), 4u) << tops;
    EXPECT_EQ(std::set<std::string>(top.begin(), top.end()).size(), 1u) << tops;

    const auto stats = table(wait_until(browser, stats_probe, series_count(4)));
    ASSERT_EQ(stats.size(), 4u) << browser.evaluate(stats_probe);
    std::set<std::string> colours;
    for (const auto& row : stats) {
        colours.insert(row[5]);
    }
    EXPECT_EQ(colours.size(), 4u) << browser.evaluate(stats_probe);
    // Volts with volts: three quantities, three axes.
    EXPECT_EQ(lines(browser.evaluate(axes_probe)), (std::vector<std::string>{"V", "Ohm", "degC"}));
    // A few seconds of lines to look at, all that is held across the chart.
    std::this_thread::sleep_for(8s);
    EXPECT_EQ(browser.evaluate("document.querySelector('[data-window=\"0\"]').click(); 'clicked'"),
              "clicked");
    wait_until(browser, "document.getElementById('charts').dataset.loads",
               [](const std::string& loads) { return std::stoi(loads) >= 2; });
    std::this_thread::sleep_for(1s);
    save_screenshot(browser, "page-four-meters.png");
    EXPECT_EQ(bench.stop(), 0);
}

// DC V and then AC V on one meter are two stretches of line and two sets of figures, never one mean
// between 3 V and 230 V.
TEST(AppaLogPage, AChangeOfFunctionStartsASeriesOfItsOwn) {
    const std::string script =
        readings("DC V; 20 V; auto; #", 3360, 4, 6) +
        readings("AC V; 750 V; auto; #; 1; V; Reading; 500; 1; Hz; Frequency", 2300, 3, 6);
    Bench bench({{"V", script}});
    TempDir profile;
    Browser browser(profile.path("profile"), bench.url, 1000, 900);
    const auto stats = table(wait_until(browser, stats_probe, series_count(2), 40s));
    ASSERT_EQ(stats.size(), 2u) << browser.evaluate(stats_probe);
    std::map<std::string, std::vector<std::string>> by_name;
    for (const auto& row : stats) {
        by_name[row[0]] = row;
    }
    ASSERT_TRUE(by_name.count("V DC V") && by_name.count("V AC V")) << browser.evaluate(stats_probe);
    EXPECT_LT(base_number(by_name["V DC V"][2]), 3.5) << by_name["V DC V"][2];
    EXPECT_GT(base_number(by_name["V DC V"][1]), 3.3) << by_name["V DC V"][1];
    EXPECT_GT(base_number(by_name["V AC V"][1]), 229) << by_name["V AC V"][1];
    EXPECT_LT(base_number(by_name["V AC V"][3]), 233) << by_name["V AC V"][3];
    // One colour, the meter's, in a chart each: DC V and AC V never share an axis.
    EXPECT_EQ(by_name["V DC V"][5], by_name["V AC V"][5]);
    EXPECT_EQ(browser.evaluate(charts_probe), "DC V|AC V");
    EXPECT_EQ(lines(browser.evaluate(axes_probe)), (std::vector<std::string>{"V", "V"}));

    // The sub display's frequency on demand, as a series of its own on an axis of its own.
    EXPECT_EQ(browser.evaluate("document.getElementById('show-sub').click(); 'clicked'"), "clicked");
    const auto with_sub = table(wait_until(browser, stats_probe, series_count(3)));
    ASSERT_EQ(with_sub.size(), 3u) << browser.evaluate(stats_probe);
    EXPECT_EQ(with_sub[2][0], "V Frequency (sub)");
    EXPECT_NEAR(base_number(with_sub[2][3]), 50.0, 0.01) << with_sub[2][3];
    EXPECT_EQ(with_sub[2][6], "dashed");
    EXPECT_EQ(lines(browser.evaluate(axes_probe)), (std::vector<std::string>{"V", "V", "Hz"}));

    // All that is held: the figures stay apart.
    EXPECT_EQ(browser.evaluate("document.querySelector('[data-window=\"0\"]').click(); 'clicked'"),
              "clicked");
    wait_until(browser, "document.getElementById('charts').dataset.loads",
               [](const std::string& loads) { return loads != "<error>" && std::stoi(loads) >= 2; });
    const auto all = table(wait_until(browser, stats_probe, series_count(3)));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_LT(base_number(all[0][2]), 3.5) << all[0][2];
    EXPECT_GT(base_number(all[1][1]), 229) << all[1][1];
    save_screenshot(browser, "page-function-change.png");
    EXPECT_EQ(bench.stop(), 0);
}

TEST(AppaLogPage, OnAPhoneTheMetersStandOneUnderAnother) {
    Bench bench({{"V", readings("DC V; 20 V; auto; #", 12000, 3, 8)},
                 {"I", readings("DC mA; 200 mA; auto; #", 5120, 5, 8)}});
    TempDir profile;
    Browser phone(profile.path("phone"), bench.url, 800, 844);
    phone.emulate_phone(390, 844);
    wait_until(phone, cards_probe, cards_from(2, 3));
    const std::string boxes = wait_until(
        phone,
        "[...document.querySelectorAll('.meter')].map((c) => { const r = c.getBoundingClientRect();"
        " const v = c.querySelector('.reading').getBoundingClientRect();"
        " return [r.left, r.top, r.bottom, r.right, v.right, "
        "parseFloat(getComputedStyle(c.querySelector('.value')).fontSize)]"
        ".map(Math.round).join(' '); }).concat([window.innerWidth + ' ' + "
        "document.documentElement.scrollWidth])"
        ".join('|')",
        [](const std::string& text) { return split(text, '|').size() == 3; });
    const auto parts = split(boxes, '|');
    ASSERT_EQ(parts.size(), 3u) << boxes;
    std::vector<std::vector<double>> box;
    for (const std::string& part : parts) {
        std::vector<double> numbers;
        for (const std::string& number : split(part, ' ')) {
            numbers.push_back(std::stod(number));
        }
        box.push_back(numbers);
    }
    ASSERT_EQ(box[0].size(), 6u);
    EXPECT_EQ(box[0][0], box[1][0]) << boxes;
    EXPECT_GE(box[1][1], box[0][2]) << "the second meter beside the first: " << boxes;
    for (int card = 0; card < 2; ++card) {
        EXPECT_LE(box[card][4], box[card][3]) << "the reading is wider than its card: " << boxes;
        EXPECT_GE(box[card][5], 48) << "the reading is small: " << boxes;
    }
    EXPECT_LE(box[2][1], box[2][0]) << "wider than the screen: " << boxes;
    EXPECT_LE(box[2][0], 400);
    std::this_thread::sleep_for(1000ms);
    save_screenshot(phone, "page-phone.png");
    EXPECT_EQ(bench.stop(), 0);
}

// The chart asks for what its width shows: again when it is made narrower, and again for the stretch a
// user drags across.
TEST(AppaLogPage, TheChartAsksAgainWhenResizedOrZoomed) {
    Bench bench({{"V", readings("DC V; 20 V; auto; #", 12000, 3, 8)},
                 {"I", readings("DC mA; 200 mA; auto; #", 5120, 5, 8)}});
    TempDir profile;
    Browser browser(profile.path("profile"), bench.url, 1100, 900);
    wait_until(browser, stats_probe, series_count(2));
    const auto loads = [&] {
        return std::stoi(browser.evaluate("document.getElementById('charts').dataset.loads"));
    };
    const auto last_points = [&] {
        const auto requests = lines(browser.evaluate(requests_probe));
        for (auto request = requests.rbegin(); request != requests.rend(); ++request) {
            if (request->rfind("/api/history?", 0) == 0) {
                return std::stoi(request->substr(request->find("points=") + 7));
            }
        }
        return 0;
    };
    const int wide = last_points();
    const int before = loads();
    browser.resize(700, 900);
    wait_until(browser, "document.getElementById('charts').dataset.loads",
               [&](const std::string& now) { return std::stoi(now) > before; });
    EXPECT_GT(loads(), before) << "no new history after the resize";
    EXPECT_LT(last_points(), wide);

    std::this_thread::sleep_for(4s);
    const std::string plot = browser.evaluate(
        "(() => { const r = document.querySelector('#charts .u-over').getBoundingClientRect();"
        " return [r.left, r.right, r.top + r.height / 2].map(Math.round).join('|'); })()");
    const auto over = split(plot, '|');
    ASSERT_EQ(over.size(), 3u) << plot;
    const int resized = loads();
    const int left = std::stoi(over[0]), right = std::stoi(over[1]);
    browser.drag(left + (right - left) * 6 / 10, left + (right - left) * 9 / 10, std::stoi(over[2]));
    wait_until(browser, "document.getElementById('charts').dataset.loads",
               [&](const std::string& now) { return std::stoi(now) > resized; });
    EXPECT_GT(loads(), resized) << "no new history for the stretch dragged across";
    const auto requests = lines(browser.evaluate(requests_probe));
    std::string zoomed;
    for (const std::string& request : requests) {
        zoomed = request.rfind("/api/history?", 0) == 0 ? request : zoomed;
    }
    ASSERT_EQ(zoomed.rfind("/api/history?", 0), 0u) << zoomed;
    const double from = std::stod(zoomed.substr(zoomed.find("from=") + 5));
    const double to = std::stod(zoomed.substr(zoomed.find("to=") + 3));
    EXPECT_GT(to - from, 5) << zoomed;
    EXPECT_LT(to - from, 30) << zoomed;
    EXPECT_EQ(bench.stop(), 0);
}

// A calculated value shows as a meter does, its expression under its name, and as a series of its own; an
// alarm raised is a banner with its name, condition, value and time, large enough to read from across
// the room, and goes once it is cleared. Its sound is off until the user switches it on.
TEST(AppaLogPage, ACalculatedValueAndAnAlarmsBanner) {
    // 12 V at 40 mA for 4 s, then at 60 mA for 8 s: 0.48 W, then 0.72 W.
    Bench bench({{"V", readings("DC V; 20 V; auto; #", 12000, 1, 8)},
                 {"I", readings("DC mA; 200 mA; auto; #", 4000, 0, 8) +
                           readings("DC mA; 200 mA; auto; #", 6000, 0, 16)}},
                {"--calc", "P=V*I", "--alarm", "hot=P > 0.6 for 1s"});
    TempDir profile;
    Browser browser(profile.path("profile"), bench.url, 1100, 900);
    const auto cards = table(wait_until(browser, cards_probe, cards_from(3, 4)));
    ASSERT_EQ(cards.size(), 3u) << browser.evaluate(cards_probe);
    EXPECT_EQ(cards[2][0], "P");
    EXPECT_NE(cards[2][6].find("V"), std::string::npos) << "no expression under the name: " << cards[2][6];
    EXPECT_NE(cards[2][6].find("I"), std::string::npos) << cards[2][6];
    // 0.48 W in the prefix that writes it in 1 to 999, the same on its axis and in the figures.
    EXPECT_EQ(cards[2][3], "mW");
    EXPECT_EQ(browser.evaluate("String(document.getElementById('sound').checked)"), "false");

    constexpr const char* banner =
        "(() => { const box = document.getElementById('alarms'); const line = box.querySelector('.alarm');"
        " if (box.hidden || !line) return 'none'; const $ = (c) => line.querySelector('.' + c).textContent;"
        " return [$('alarm-name'), $('alarm-condition'), $('alarm-value'), $('alarm-since'),"
        " Math.round(parseFloat(getComputedStyle(line).fontSize))].join('|'); })()";
    const auto raised =
        split(wait_until(browser, banner, [](const std::string& text) { return text != "none"; }), '|');
    ASSERT_EQ(raised.size(), 5u) << browser.evaluate(banner);
    EXPECT_EQ(raised[0], "hot");
    EXPECT_EQ(raised[1], "P > 0.6 for 1s");
    EXPECT_NE(raised[2].find("W"), std::string::npos) << raised[2];
    EXPECT_EQ(raised[3].rfind("since ", 0), 0u) << raised[3];
    EXPECT_GE(std::stoi(raised[4]), 40) << "too small to read from across the room";
    // The value as the calculated value's card showed it in the rounds around it: 0.72 W.
    EXPECT_NEAR(base_number(raised[2]), 0.72, 0.01) << raised[2];
    const auto calc = table(wait_until(browser, stats_probe, series_count(3)));
    bool charted = false;
    for (const auto& row : calc) {
        charted = charted || (row[0] == "P" && row[2].find("W") != std::string::npos);
    }
    EXPECT_TRUE(charted) << browser.evaluate(stats_probe);
    EXPECT_EQ(lines(browser.evaluate(axes_probe)), (std::vector<std::string>{"V", "A", "W"}));
    save_screenshot(browser, "page-alarm.png");

    // A page opened while the alarm is raised shows it at once, since the same moment.
    Browser later(profile.path("later"), bench.url, 1100, 900);
    const auto again =
        split(wait_until(later, banner, [](const std::string& text) { return text != "none"; }), '|');
    ASSERT_EQ(again.size(), 5u) << later.evaluate(banner);
    EXPECT_EQ(again[0], "hot");
    // The same raising as the first page shows now (the bench raises and clears it every 12 s).
    const auto first_now = split(browser.evaluate(banner), '|');
    ASSERT_EQ(first_now.size(), 5u);
    EXPECT_EQ(again[3], first_now[3]);

    // The sound on, as the user switches it: the next raising beeps rather than fails.
    EXPECT_EQ(
        browser.evaluate(
            "document.getElementById('sound').click(); String(document.getElementById('sound').checked)"),
        "true");
    EXPECT_EQ(wait_until(browser, banner, [](const std::string& text) { return text == "none"; }), "none")
        << "the banner stayed after the alarm cleared";
    EXPECT_NE(wait_until(browser, banner, [](const std::string& text) { return text != "none"; }), "none");
    EXPECT_EQ(bench.stop(), 0);
}


// The boxes of the page that its layout is judged by, a line a chart then a line a card:
// "chart TITLE|plot's left|plot's width|plot's height|axis' width|chart's right" and
// "card NAME|card's left|card's right|unit's left|unit's right|unit's width|value's length", then
// "page|window's width|the page's scroll width".
constexpr const char* layout_probe =
    "[...document.querySelectorAll('#charts .chart')].map((c) => { const over ="
    " c.querySelector('.u-over').getBoundingClientRect(); const axis = c.querySelectorAll('.u-axis')[1]"
    ".getBoundingClientRect(); const root = c.querySelector('.uplot').getBoundingClientRect();"
    " return ['chart ' + c.dataset.chart, over.left, over.width, over.height, axis.width, root.right]"
    ".map((v) => typeof v === 'number' ? Math.round(v) : v).join('|'); }).concat("
    "[...document.querySelectorAll('.meter')].map((card) => { const r = card.getBoundingClientRect();"
    " const u = card.querySelector('.unit').getBoundingClientRect();"
    " return ['card ' + card.dataset.meter, r.left, r.right, u.left, u.right, u.width,"
    " card.querySelector('.value').textContent.length].map((v) => typeof v === 'number' ? Math.round(v) : v)"
    ".join('|'); })).concat(['page|' + document.documentElement.clientWidth + '|' + document.documentElement.scrollWidth])"
    ".join('\\n')";

// "2026-12-17T10:54:02.812+01:00" in Unix seconds.
double unix_time(const std::string& iso) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, zone_hours = 0, zone_minutes = 0;
    double second = 0;
    char sign = '+';
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%lf%c%d:%d", &year, &month, &day, &hour, &minute, &second,
                    &sign, &zone_hours, &zone_minutes) != 9) {
        return 0;
    }
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    const double zone = (zone_hours * 3600.0 + zone_minutes * 60.0) * (sign == '-' ? -1 : 1);
    return double(timegm(&when)) + second - zone;
}

// Eight meters of five quantities and functions, and a calculated value of nine characters.
const std::vector<Played>& bench_of_eight() {
    static const std::vector<Played> meters = {
        {"V", readings("DC V; 20 V; auto; #", 12000, 3, 8)},
        {"I", readings("DC mA; 200 mA; auto; #", 5120, 5, 8)},
        {"R", readings("Ohm; 20 kOhm; auto; #", 4700, 1, 8)},
        {"T", readings("Temperature C; 400 degC; auto; #", 2315, 2, 8)},
        {"Vac", readings("AC V; 750 V; auto; #; 1; V; Reading; 500; 1; Hz; Frequency", 2300, 3, 8)},
        {"V2", readings("DC V; 20 V; auto; #", 5010, 2, 8)},
        {"I2", readings("DC mA; 200 mA; auto; #", 1200, 4, 8)},
        {"R2", readings("Ohm; 20 kOhm; auto; #", 1000, 1, 8)},
    };
    return meters;
}

// A chart for each quantity and function, on a desk's screen and on a phone's, with 1, 2, 4 and 8 meters:
// at least 120 px of plot each, as wide as the page less its one axis on the phone, and every card's unit
// inside its card.
class AppaLogPageOf : public testing::TestWithParam<std::size_t> {};

TEST_P(AppaLogPageOf, AChartForEachQuantityAtEveryWidth) {
    const std::map<std::size_t, std::string> charts = {
        {1, "DC V"}, {2, "DC V|DC A"}, {4, "DC V|DC A|\u03a9|\u00b0C"}, {8, "DC V|DC A|\u03a9|\u00b0C|AC V"}};
    {
        const std::size_t count = GetParam();
        const std::string titles = charts.at(count);
        const std::vector<Played> meters(bench_of_eight().begin(), bench_of_eight().begin() + count);
        // With eight, a calculated value of nine characters in degrees: a unit without a prefix to shorten it.
        Bench bench(meters, count == 8 ? std::vector<std::string>{"--calc", "K=T-T-123456.7"}
                                       : std::vector<std::string>{});
        const std::size_t cards = count + (count == 8 ? 1 : 0);
        for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{390, 844}}) {
            SCOPED_TRACE(std::to_string(width) + " px");
            TempDir profile;
            Browser browser(profile.path("profile"), bench.url, width, height);
            if (width < 640) {
                browser.emulate_phone(width, height);
            }
            wait_until(browser, cards_probe, cards_from(cards, 3));
            EXPECT_EQ(wait_until(browser, charts_probe, [&](const std::string& text) { return text == titles; }),
                      titles);
            std::this_thread::sleep_for(1s);
            const std::string layout = browser.evaluate(layout_probe);
            SCOPED_TRACE(layout);
            const auto boxes = table(layout);
            ASSERT_FALSE(boxes.empty());
            const auto& page = boxes.back();
            ASSERT_EQ(page.size(), 3u) << browser.evaluate(layout_probe);
            const double screen = std::stod(page[1]);
            EXPECT_LE(std::stod(page[2]), screen) << "wider than the screen";
            std::size_t seen_cards = 0, seen_charts = 0;
            for (const auto& box : boxes) {
                if (box[0].rfind("chart ", 0) == 0) {
                    ++seen_charts;
                    ASSERT_EQ(box.size(), 6u);
                    EXPECT_GE(std::stod(box[3]), 120) << box[0] << ": too little plot";
                    if (width < 640) {
                        // The screen's width less the one axis, to the pixel.
                        EXPECT_NEAR(std::stod(box[2]), screen - std::stod(box[4]), 1.5) << box[0];
                    } else {
                        EXPECT_GE(std::stod(box[2]), 1000) << box[0];
                    }
                    EXPECT_LE(std::stod(box[5]), screen) << box[0];
                } else if (box[0].rfind("card ", 0) == 0) {
                    ++seen_cards;
                    ASSERT_EQ(box.size(), 7u);
                    EXPECT_GT(std::stod(box[5]), 5) << box[0] << ": no unit to see";
                    EXPECT_GE(std::stod(box[3]), std::stod(box[1])) << box[0];
                    EXPECT_LE(std::stod(box[4]), std::stod(box[2])) << box[0] << ": the unit runs off the card";
                    if (box[0] == "card K") {
                        EXPECT_EQ(box[6], "9");
                    }
                }
            }
            EXPECT_EQ(seen_charts, split(titles, '|').size());
            EXPECT_EQ(seen_cards, cards);
            save_screenshot(browser, "page-" + std::to_string(count) + "-meters-" +
                                         (width < 640 ? "phone" : "desk") + ".png");
        }
        EXPECT_EQ(bench.stop(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Meters, AppaLogPageOf, testing::Values(1, 2, 4, 8),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::to_string(info.param) + "Meters";
                         });

// The figures a user reads under the charts are appa-log's over every reading of the stretch: the same on
// a desk's screen and on a phone's, and the same as the rows held, a change of function in the middle
// of a chart's bucket too. A stretch of a day has dates on its time axis, a minute has none.
TEST(AppaLogPage, TheFiguresOfAStretchAreTheSameAtEveryWidth) {
    const std::string script =
        readings("DC V; 20 V; auto; #", 3360, 4, 7) +
        readings("AC V; 750 V; auto; #; 1; V; Reading; 500; 1; Hz; Frequency", 2300, 3, 5);
    Bench bench({{"V", script}});
    std::this_thread::sleep_for(9s);
    const Response held = get(bench.port, "/api/readings");
    const auto rows = json_objects(held.body);
    ASSERT_GE(rows.size(), 12u) << held.body;
    // The stretch: from the second row held to the last, in Unix seconds as appa-log's history has them.
    const Response figures_all = get(bench.port, "/api/figures?meter=V");
    ASSERT_EQ(figures_all.status, 200) << figures_all.body;
    const Response first_bucket = get(bench.port, "/api/history?meter=V&points=2000");
    const auto buckets = json_objects(first_bucket.body);
    ASSERT_GE(buckets.size(), 4u);
    const double from = std::stod(json_value(buckets[1], "start"));
    const double to = std::stod(json_value(buckets[buckets.size() - 2], "start"));
    char stretch[96];
    std::snprintf(stretch, sizeof stretch, "#from=%.3f&to=%.3f", from, to);
    char query[96];
    std::snprintf(query, sizeof query, "&from=%.3f&to=%.3f", from, to);
    const Response served = get(bench.port, std::string("/api/figures?meter=V") + query);
    ASSERT_EQ(served.status, 200) << served.body;
    const auto series = json_objects(served.body);
    ASSERT_EQ(series.size(), 3u) << served.body; // DC V, AC V and its frequency

    // Every reading of the stretch counted once, in its function, whatever the buckets.
    std::map<std::string, std::string> counted;
    for (const std::string& row : json_objects(get(bench.port, "/api/readings").body)) {
        const double t = unix_time(json_value(row, "time"));
        if (t >= from && t <= to && !json_value(row, "value").empty() && json_value(row, "annotation").empty()) {
            const std::string key = json_value(row, "function");
            counted[key] = std::to_string(std::stoi(counted[key].empty() ? "0" : counted[key]) + 1);
        }
    }
    for (const std::string& each : series) {
        if (json_value(each, "display") == "main") {
            EXPECT_EQ(json_value(each, "count"), counted[json_value(each, "function")]) << each;
        }
    }
    std::map<std::string, std::vector<std::string>> shown;
    for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{390, 844}}) {
        TempDir profile;
        Browser browser(profile.path("profile"), bench.url + stretch, width, height);
        if (width < 640) {
            browser.emulate_phone(width, height);
        }
        const auto stats = table(wait_until(browser, stats_probe, series_count(2)));
        ASSERT_EQ(stats.size(), 2u) << browser.evaluate(stats_probe);
        std::vector<std::string> figures;
        for (const auto& row : stats) {
            figures.push_back(row[0] + " " + row[1] + " " + row[2] + " " + row[3] + " " + row[4]);
        }
        shown[std::to_string(width)] = figures;
        // The counts are appa-log's own, for the stretch the page says it shows.
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(stats[i][4], json_value(series[i], "count")) << stats[i][0];
        }
        EXPECT_NE(browser.evaluate("document.getElementById('figures-window').textContent").find(":"),
                  std::string::npos);
        // A stretch of seconds: times of day on its axis, no date.
        const std::string ticks = browser.evaluate("document.querySelector('#charts .chart').dataset.ticks");
        EXPECT_EQ(ticks.find('\n'), std::string::npos) << ticks;
        save_screenshot(browser, std::string("page-stretch-") + (width < 640 ? "phone" : "desk") + ".png");
    }
    EXPECT_EQ(shown["1280"], shown["390"]);

    // A day's stretch up to now: the date under the time on its axis and in the figures' window.
    TempDir profile;
    std::snprintf(stretch, sizeof stretch, "#from=%.3f&to=%.3f", to - 86400, to);
    Browser day(profile.path("day"), bench.url + stretch, 1280, 800);
    const std::string ticks =
        wait_until(day, "document.querySelector('#charts .chart').dataset.ticks",
                   [](const std::string& text) { return text.find('\n') != std::string::npos; });
    EXPECT_NE(ticks.find('\n'), std::string::npos) << ticks;
    const std::string date = day.evaluate("new Intl.DateTimeFormat('en', {month: 'short', day: 'numeric'})"
                                          ".format(new Date(" + std::to_string(to) + " * 1000))");
    EXPECT_NE(ticks.find(date), std::string::npos) << ticks << " has no " << date;
    save_screenshot(day, "page-a-day.png");
    EXPECT_EQ(bench.stop(), 0);
}

// An alarm raised on a meter's value, whose meter then stops answering while it stays raised: the
// banner says so, rather than the value it was raised with, and says it, the card's status and its
// tooltip too, in the page's language.
TEST(AppaLogPage, TheBannerTellsTheAlarmAsItIsNow) {
    Bench bench({{"V", readings("DC V; 20 V; auto; #", 1200, 1, 8), {"--silent-after", "25"}}},
                {"--alarm", "low=V < 5V for 15s"});
    struct Language {
        const char* tag;
        std::string banner;  // the banner's value once the meter is silent
        std::string status;  // the card's status
        std::string meaning; // its tooltip's first words
    };
    const Language languages[] = {
        {"en", "no value: V is silent", "no answer", "the meter was silent"},
        {"ru", "\u043d\u0435\u0442 \u0437\u043d\u0430\u0447\u0435\u043d\u0438\u044f: V \u043c\u043e\u043b\u0447\u0438\u0442",
         "\u043d\u0435\u0442 \u043e\u0442\u0432\u0435\u0442\u0430", "\u043f\u0440\u0438\u0431\u043e\u0440 \u043c\u043e\u043b\u0447\u0438\u0442"},
    };
    TempDir profile;
    std::vector<std::unique_ptr<Browser>> browsers;
    for (const Language& language : languages) {
        browsers.push_back(std::make_unique<Browser>(profile.path(language.tag), bench.url, 1100, 900));
        browsers.back()->prefer_language(language.tag);
    }
    constexpr const char* banner =
        "(() => { const box = document.getElementById('alarms'); const line = box.querySelector('.alarm');"
        " return box.hidden || !line ? 'none' : line.querySelector('.alarm-value').textContent; })()";
    constexpr const char* card_status =
        "(() => { const s = document.querySelector('.meter .status'); return s.textContent + '|' + s.title; })()";
    // Raised while the meter still reads: the value as the meter showed it, "1.200 V", never "1.2 V".
    const std::string raised =
        wait_until(*browsers[0], banner, [](const std::string& text) { return text != "none"; });
    ASSERT_NE(raised, "none");
    EXPECT_EQ(raised.size(), std::string("1.200 V").size()) << raised;
    EXPECT_NE(raised.find(" V"), std::string::npos) << raised;
    for (std::size_t i = 0; i < browsers.size(); ++i) {
        const Language& language = languages[i];
        Browser& browser = *browsers[i];
        SCOPED_TRACE(language.tag);
        EXPECT_EQ(wait_until(browser, banner, [&](const std::string& text) { return text == language.banner; }, 25s),
                  language.banner);
        EXPECT_EQ(browser.evaluate("document.getElementById('alarms').hidden ? 'hidden' : 'shown'"), "shown");
        const auto status = split(browser.evaluate(card_status), '|');
        ASSERT_EQ(status.size(), 2u);
        EXPECT_EQ(status[0], language.status);
        EXPECT_EQ(status[1].rfind(language.meaning, 0), 0u) << status[1];
        save_screenshot(browser, std::string("page-alarm-now-") + language.tag + ".png");
    }
    EXPECT_EQ(bench.stop(), 0);
}

// Why a calculated value has none, in the page's language: appa-log's phrases, not only its statuses'
// words, a meter that shows a word and a division by zero; and a display's content that is a word.
TEST(AppaLogPage, WhyAValueHasNoneInThePagesLanguage) {
    Bench bench({{"V", std::string("DC V; 2 V; auto; 0; 4; V; ProbE\n")},
                 {"Z", readings("AC V; 750 V; auto; #; 1; V; Reading; 500; 1; Hz; Frequency", 0, 0, 8)}},
                {"--calc", "Q=V*2", "--calc", "D=Z/Z"});
    const std::map<std::string, std::string> expected = {
        {"en", "no value: V shows ProbE|no value: division by zero in Z / Z|Frequency"},
        {"ru", "\u043d\u0435\u0442 \u0437\u043d\u0430\u0447\u0435\u043d\u0438\u044f: V "
               "\u043f\u043e\u043a\u0430\u0437\u044b\u0432\u0430\u0435\u0442 ProbE|"
               "\u043d\u0435\u0442 \u0437\u043d\u0430\u0447\u0435\u043d\u0438\u044f: "
               "\u0434\u0435\u043b\u0435\u043d\u0438\u0435 \u043d\u0430 \u043d\u043e\u043b\u044c "
               "\u0432 Z / Z|\u0427\u0430\u0441\u0442\u043e\u0442\u0430"},
    };
    constexpr const char* said = "['Q', 'D'].map((name) => { const s = document.querySelector("
                                 "'.meter[data-meter=\"' + name + '\"] .status'); return s ? s.textContent : ''; })"
                                 ".concat([document.querySelector('.meter[data-meter=\"Z\"] .sub-function')"
                                 ".textContent]).join('|')";
    for (const auto& [tag, whys] : expected) {
        SCOPED_TRACE(tag);
        TempDir profile;
        Browser browser(profile.path("profile"), bench.url, 1100, 900);
        browser.prefer_language(tag);
        EXPECT_EQ(wait_until(browser, said, [&](const std::string& text) { return text == whys; }), whys);
        save_screenshot(browser, "page-why-" + tag + ".png");
    }
    EXPECT_EQ(bench.stop(), 0);
}

// The page in the browser's language, English or Russian, and in the other one when the user picks it.
TEST(AppaLogPage, ThePageInTheUsersLanguage) {
    Bench bench({{"V", readings("DC V; 20 V; auto; #", 12000, 3, 8)}});
    constexpr const char* words_probe =
        "[document.documentElement.lang, document.querySelector('[data-window=\"60\"]').textContent,"
        " document.querySelector('#stats th:nth-child(4)').textContent,"
        " document.getElementById('download').textContent, document.getElementById('language').value,"
        " String([...document.querySelectorAll('[data-word]')].every((e) => e.textContent.trim() !== ''))]"
        ".join('|')";
    const std::map<std::string, std::string> expected = {
        {"en", "en|1 min|mean|Download CSV|en|true"},
        {"ru", "ru|1 \u043c\u0438\u043d|\u0441\u0440\u0435\u0434\u043d\u0435\u0435|\u0421\u043a\u0430\u0447\u0430\u0442\u044c CSV|ru|true"},
    };
    for (const auto& [tag, words] : expected) {
        SCOPED_TRACE(tag);
        TempDir profile;
        Browser browser(profile.path("profile"), bench.url, 1100, 900);
        browser.prefer_language(tag);
        EXPECT_EQ(wait_until(browser, words_probe, [&](const std::string& text) { return text == words; }), words);
        wait_until(browser, stats_probe, series_count(1));
        save_screenshot(browser, "page-language-" + tag + ".png");
        // The other language, picked on the page, and kept for the next visit.
        const std::string other = tag == "en" ? "ru" : "en";
        EXPECT_EQ(browser.evaluate("(() => { const s = document.getElementById('language'); s.value = '" + other +
                                   "'; s.dispatchEvent(new Event('change')); return 'picked'; })()"),
                  "picked");
        EXPECT_EQ(wait_until(browser, words_probe,
                             [&](const std::string& text) { return text == expected.at(other); }),
                  expected.at(other));
        EXPECT_EQ(browser.evaluate("location.reload(); 'reloaded'"), "reloaded");
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(wait_until(browser, words_probe,
                             [&](const std::string& text) { return text == expected.at(other); }),
                  expected.at(other));
    }
    EXPECT_EQ(bench.stop(), 0);
}
} // namespace
} // namespace appa_log::test
