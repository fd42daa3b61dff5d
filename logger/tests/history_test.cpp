// The history a run takes over from the CSV: rows read back into rounds, a restart with --append whose
// live view still serves what came before it, and windows longer than the day held from the minutes.
#include "browser.h"
#include "csv_rows.h"
#include "refill.h"
#include "harness.h"
#include "http_client.h"
#include "row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace appa_log::test {
namespace {

using std::chrono::system_clock;

Row reading_row(Status status, std::optional<appa::Reading> reading, std::uint64_t readings = 1) {
    Row row;
    row.status = status;
    row.reading = reading;
    row.readings = readings;
    return row;
}

// Every kind of row a run writes comes back from its line as the same row: the line it makes again is
// the line read, and its status and codes are those written.
TEST(CsvRows, EveryKindOfRowComesBackAsItWasWritten) {
    struct Case {
        const char* name;
        Row row;
    };
    const appa::Reading dc_volts{1, 1, 0, 1, false, {12010, 3, 0x01, 0x01}, {}};
    const auto with = [](appa::Reading reading, auto change) {
        change(reading);
        return reading;
    };
    const std::vector<Case> cases = {
        {"live, with a sub display", reading_row(Status::ok, appa::Reading{1, 0, 0, 2, false, {19627, 2, 0x01, 0x01},
                                                                           {500, 1, 0x0F, 0x02}})},
        {"negative, manual range",
         reading_row(Status::ok, with(dc_volts, [](appa::Reading& r) { r.main.count = -5; r.manual = true; }))},
        {"Max", reading_row(Status::ok, with(dc_volts, [](appa::Reading& r) { r.main.content = 0x0D; }))},
        {"Auto Hold", reading_row(Status::ok, with(dc_volts, [](appa::Reading& r) { r.main.content = 0x0C; }))},
        {"a display word", reading_row(Status::message, with(dc_volts, [](appa::Reading& r) {
                                           r.main.content = 0x26;
                                           r.main.count = 0;
                                       }))},
        {"OL", reading_row(Status::overload, with(dc_volts, [](appa::Reading& r) { r.main.count = 20000; }))},
        {"a function no table knows",
         reading_row(Status::ok, appa::Reading{30, 5, 0, 3, false, {77, 1, 0x01, 0x01}, {}})},
        {"no answer", reading_row(Status::no_answer, std::nullopt, 0)},
        {"port lost", reading_row(Status::port_lost, std::nullopt, 0)},
    };
    Texts texts;
    const std::string* watts = texts.find("W");
    const std::string* none = texts.find("no value: b is silent");
    const Table table({"a", "b"}, {{"P", "a * 2"}, {"Q", "b * 2"}}, {{"high", "a > 1"}, {"low", "b < 1"}});
    const auto now = system_clock::time_point(std::chrono::milliseconds(1797541478042));
    for (const Case& c : cases) {
        Round round;
        round.time = now;
        round.rows = {c.row, reading_row(Status::no_answer, std::nullopt, 0)};
        for (Row& row : round.rows) {
            row.time = now;
        }
        round.calcs = CalcValues({CalcValue{24.02, watts, 2}, CalcValue{std::nan(""), none}}, texts);
        round.alarms = 0b10;
        const std::string line = table.row(round);
        Texts read_texts;
        RowReader reader(table, read_texts);
        const std::optional<Round> read = reader.read(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(read) << c.name << ": " << line;
        EXPECT_EQ(table.row(*read), line) << c.name;
        EXPECT_EQ(read->time, now) << c.name;
        EXPECT_EQ(read->rows[0].status, c.row.status) << c.name;
        // A word stands where the digits would: what its count and places were is not written.
        std::optional<appa::Reading> written = c.row.reading;
        if (c.row.status == Status::message) {
            written->main.count = 0;
            written->main.decimals = 0;
        }
        EXPECT_EQ(read->rows[0].reading, written) << c.name;
        EXPECT_EQ(read->alarms, round.alarms) << c.name;
    }
    // Lines that are no row of the table: the header, another table's row, a row cut short, a bad time.
    Texts read_texts;
    RowReader reader(table, read_texts);
    std::string header = table.header();
    header.pop_back();
    for (const std::string& line :
         {header, std::string("2026-12-17T21:04:45.733+00:00,AC V,227.9,V,750 V auto,Frequency,50.0,Hz,ok,"),
          std::string("2026-12-17T21:04:45.733+00:00,DC V,12.010,V,20 V auto,,,,ok,,,"),
          std::string("2026-12-17 21:04:45,DC V,12.010,V,20 V auto,,,,ok,,,,,,,,,,,,,,,,,,,")}) {
        EXPECT_FALSE(reader.read(line)) << line;
    }
}

TEST(CsvRows, TimesReadBackWithTheirOffset) {
    for (const char* text : {"2026-03-01T14:05:09.042+01:00", "2026-03-01T13:05:09.042+00:00",
                             "2026-03-01T08:35:09.042-04:30"}) {
        const std::optional<system_clock::time_point> time = read_iso_time(text);
        ASSERT_TRUE(time) << text;
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count(),
                  1772370309042)
            << text;
    }
    for (const char* text : {"", "2026-03-01T14:05:09+01:00", "2026-13-01T14:05:09.042+01:00",
                             "2026-03-01T14:05:09.042Z"}) {
        EXPECT_FALSE(read_iso_time(text)) << text;
    }
}

// 40 days of rows a minute apart (4 MB, so that the search from the end takes several steps), with a
// line of another table, a row whose time goes back and a row cut short at the end: the last 30 days
// go into the minutes, the last day into the ring, and nothing else.
TEST(Refill, TheLastThirtyDaysFromTheFilesTailAndNothingElse) {
    TempDir dir;
    const std::string csv = dir.path("readings.csv");
    const Table table({"m1"});
    const auto now = system_clock::time_point(std::chrono::seconds(1797541440));
    constexpr int rows = 40 * 24 * 60;
    const auto round_at = [](system_clock::time_point time, int count) {
        Round round;
        round.time = time;
        round.rows = {reading_row(Status::ok, appa::Reading{1, 1, 0, 1, false, {count, 3, 0x01, 0x01}, {}})};
        round.rows[0].time = time;
        return round;
    };
    {
        std::ofstream out(csv, std::ios::binary);
        out << table.header();
        for (int i = rows; i >= 1; --i) {
            out << table.row(round_at(now - std::chrono::minutes(i) + 30s, 12000 + i % 1000));
            if (i == 100) {
                out << "2026-12-17T21:04:45.733+00:00,AC V,227.9,V,750 V auto,Frequency,50.0,Hz,ok,,extra\n";
                out << table.row(round_at(now - std::chrono::minutes(500), 12345));
            }
        }
        out << table.row(round_at(now - 1s, 99999)).substr(0, 40);
    }
    std::FILE* file = std::fopen(csv.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    Ring ring;
    Minutes minutes;
    Texts texts;
    const Refilled refilled = refill(file, file_size(file), table, texts, ring, minutes, now);
    std::fclose(file);
    EXPECT_EQ(refilled.error, "");
    EXPECT_EQ(refilled.counted, std::size_t(30 * 24 * 60));
    EXPECT_EQ(refilled.held, std::size_t(24 * 60));
    EXPECT_EQ(refilled.skipped, 3u); // the other table's line, the row back in time, the row cut short
    ASSERT_EQ(ring.last(), std::uint64_t(24 * 60));
    EXPECT_EQ(ring.time(ring.last()), now - 30s);
    EXPECT_EQ(ring.reading(ring.last(), 0)->main.count, 12001);
    EXPECT_EQ(*minutes.first_start(), std::chrono::duration_cast<std::chrono::seconds>(
                                          (now - std::chrono::hours(24 * 30)).time_since_epoch()).count());
}

// A file of --record-when's recordings: each row ends with its recording's number, which the rounds held
// leave aside; read as a file of every round, none of its rows is the run's.
TEST(Refill, ARecordersRowsComeBackWithoutTheirRecordingsNumber) {
    TempDir dir;
    const std::string csv = dir.path("recorded.csv");
    const Table table({"m1"});
    const auto now = system_clock::time_point(std::chrono::seconds(1797541440));
    {
        std::ofstream out(csv, std::ios::binary);
        std::string header = table.header();
        out << header.insert(header.size() - 1, ",recording");
        for (int i = 0; i < 6; ++i) {
            Round round;
            round.time = now - std::chrono::seconds(60 - i);
            round.rows = {reading_row(Status::ok, appa::Reading{1, 1, 0, 1, false, {12000 + i, 3, 0x01, 0x01}, {}})};
            round.rows[0].time = round.time;
            std::string line = table.row(round);
            out << line.insert(line.size() - 1, i < 3 ? ",1" : ",2");
        }
    }
    for (const bool recorded : {true, false}) {
        std::FILE* file = std::fopen(csv.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        Ring ring;
        Minutes minutes;
        Texts texts;
        const Refilled refilled = refill(file, file_size(file), table, texts, ring, minutes, now, std::chrono::hours(24),
                                         std::chrono::hours(24 * 30), recorded ? 1 : 0);
        std::fclose(file);
        EXPECT_EQ(refilled.held, recorded ? 6u : 0u) << recorded;
        EXPECT_EQ(refilled.skipped, recorded ? 0u : 6u) << recorded;
        if (recorded) {
            ASSERT_EQ(ring.last(), 6u);
            EXPECT_EQ(ring.reading(ring.last(), 0)->main.count, 12005);
        }
    }
}

// A meter whose readings change in every way a row can: a live value, held and stored values, a display
// word and OL.
constexpr const char* kinds_of_rows = "DC V; 20 V; auto; 12010; 3; V; Reading\n"
                                      "DC V; 20 V; auto; 3195; 3; V; Max\n"
                                      "DC V; 2 V; auto; 0; 4; V; ProbE\n"
                                      "Ohm; 20 MOhm; auto; OL\n"
                                      "DC V; 20 V; auto; 1234; 3; V; Auto Hold\n"
                                      "Ohm; 20 kOhm; auto; 12297; 3; kOhm; Reading\n";

std::string body_of(int port, const std::string& target) {
    const Response response = get(port, target);
    EXPECT_EQ(response.status, 200) << target << ": " << response.body;
    return response.body;
}

// Waits for the line that says the history was taken over, and gives it back.
std::string wait_for_history(const Process& log) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& line : lines(log.err())) {
            if (line.find("the live view holds") != std::string::npos) {
                return line;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

// Restarted with --append, the live view serves the rounds of the run before as they were logged: its
// rows in /readings.csv are the file's own lines, and the history and figures count them. A row cut
// short at the file's end is left out.
TEST(AppaLogHistory, ARestartWithAppendServesTheRoundsFromBefore) {
    TempDir dir;
    const std::string script = dir.path("kinds.txt");
    std::ofstream(script) << kinds_of_rows;
    Meter meter(dir.path("meter"), {"--script", script});
    const std::string csv = dir.path("readings.csv");
    {
        Process log(APPA_LOG, {"--port", dir.path("meter"), "--csv", csv, "--serve", "0"});
        ASSERT_TRUE(wait_for_rows(csv, 12));
        log.signal(SIGINT);
        ASSERT_EQ(log.wait(), 0) << log.err();
    }
    const std::vector<std::string> before = lines(read_file(csv));
    ASSERT_GE(before.size(), 13u);
    std::size_t live_before = 0;
    for (const std::vector<std::string>& row : csv_rows(csv)) {
        live_before += row.at(8) == "ok" && row.at(9).empty();
    }
    const std::string torn = "2026-12-17T21:04:45.733+00:00,DC V,12.0";
    std::ofstream(csv, std::ios::app) << torn;

    Process log(APPA_LOG, {"--port", dir.path("meter"), "--csv", csv, "--append", "--serve", "0"});
    const int port = served_port(log, 10s);
    ASSERT_GT(port, 0) << log.err();
    const std::string told = wait_for_history(log);
    EXPECT_NE(told.find("holds " + std::to_string(before.size() - 1) + " rounds"), std::string::npos) << told;
    const std::vector<std::string> served = lines(body_of(port, "/readings.csv"));
    ASSERT_GE(served.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(served[i], before[i]) << "row " << i;
    }
    EXPECT_EQ(std::find(served.begin(), served.end(), torn), served.end());
    // Every live value of the run before is counted.
    const std::string figures = body_of(port, "/api/figures");
    std::size_t counted = 0;
    for (const std::string& series : json_objects(figures)) {
        counted += std::stoull(json_value(series, "count"));
        EXPECT_EQ(json_value(series, "source"), "<missing>") << series;
    }
    EXPECT_GE(counted, live_before) << figures;

    // The page in Chromium, its window all that is held: its figures count the readings of the run before.
    TempDir profile;
    Browser browser(profile.path("chromium"), "http://127.0.0.1:" + std::to_string(port) + "/#window=0", 1280, 800);
    const char* counts = "[...document.querySelectorAll('#stats tbody td.count')].map((c) => c.textContent).join(',')";
    std::size_t shown = 0;
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (shown < live_before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        seen = browser.evaluate(counts);
        shown = 0;
        for (std::string_view rest = seen; !rest.empty();) {
            const std::size_t comma = rest.find(',');
            const std::string_view count = rest.substr(0, comma);
            shown += count.find_first_not_of("0123456789") == std::string_view::npos && !count.empty()
                         ? std::stoull(std::string(count)) : 0;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    EXPECT_GE(shown, live_before) << seen;
    std::filesystem::create_directories(SCREENSHOTS);
    std::ofstream(std::string(SCREENSHOTS) + "/page-after-restart.png", std::ios::binary) << browser.screenshot();
    log.signal(SIGINT);
    EXPECT_EQ(log.wait(), 0) << log.err();
}

// Three days of a meter, a row every 30 s, the newest a minute old: the day held is the last day's rows,
// and a window of the three days comes from the minutes, with the figures of every row in it.
TEST(AppaLogHistory, AWindowLongerThanTheDayComesFromTheMinutes) {
    TempDir dir;
    const std::string csv = dir.path("readings.csv");
    const Table table({"m1"});
    const auto newest = system_clock::now() - std::chrono::minutes(1);
    constexpr int rows = 3 * 24 * 120;
    {
        std::ofstream out(csv, std::ios::binary);
        out << table.header();
        for (int i = rows - 1; i >= 0; --i) {
            Round round;
            round.time = newest - std::chrono::seconds(30) * i;
            // 12.000 V to 12.099 V, and 13.000 V once, three days ago.
            const int count = i == rows - 1 ? 13000 : 12000 + i % 100;
            round.rows = {reading_row(Status::ok, appa::Reading{1, 1, 0, 1, false, {count, 3, 0x01, 0x01}, {}},
                                      std::uint64_t(rows - i))};
            round.rows[0].time = round.time;
            out << table.row(round);
        }
    }
    // A meter that shows a word: its rows bring no value into the figures.
    const std::string script = dir.path("word.txt");
    std::ofstream(script) << "DC V; 2 V; auto; 0; 4; V; ProbE\n";
    Meter meter(dir.path("meter"), {"--script", script});
    Process log(APPA_LOG, {"--port", dir.path("meter"), "--csv", csv, "--append", "--serve", "0"});
    const int port = served_port(log, 10s);
    ASSERT_GT(port, 0) << log.err();
    const std::string told = wait_for_history(log);
    // The rows of the last 24 hours: 2879, or one fewer when a row's time has passed the day meanwhile.
    EXPECT_TRUE(told.find("holds 2879 rounds") != std::string::npos || told.find("holds 2878 rounds") != std::string::npos)
        << told;
    EXPECT_NE(told.find("minutes of " + std::to_string(rows) + " rounds"), std::string::npos) << told;

    const double to = std::chrono::duration<double>(system_clock::now().time_since_epoch()).count();
    const double from = to - 3 * 86400 - 3600;
    char query[128];
    std::snprintf(query, sizeof query, "?from=%.3f&to=%.3f&points=500", from, to);
    const std::vector<std::string> buckets = json_objects(body_of(port, std::string("/api/history") + query));
    ASSERT_GE(buckets.size(), 2u);
    EXPECT_GE(std::stod(json_value(buckets[1], "start")) - std::stod(json_value(buckets[0], "start")), 600);
    std::uint64_t in_buckets = 0;
    for (const std::string& bucket : buckets) {
        in_buckets += std::stoull(json_value(bucket, "count"));
    }
    EXPECT_EQ(in_buckets, std::uint64_t(rows));
    const std::string figures = body_of(port, std::string("/api/figures") + query);
    const std::vector<std::string> series = json_objects(figures);
    ASSERT_EQ(series.size(), 1u) << figures;
    EXPECT_EQ(json_value(series[0], "source"), "minutes");
    EXPECT_EQ(json_value(series[0], "count"), std::to_string(rows));
    EXPECT_EQ(json_value(series[0], "min"), "12.000");
    EXPECT_EQ(json_value(series[0], "max"), "13.000");
    EXPECT_EQ(json_value(series[0], "function"), "DC V");
    // An hour's window stays with the rounds held, to the reading.
    std::snprintf(query, sizeof query, "?from=%.3f&to=%.3f", to - 3600, to);
    const std::string hour = body_of(port, std::string("/api/figures") + query);
    EXPECT_EQ(json_value(json_objects(hour).at(0), "source"), "<missing>") << hour;
    EXPECT_EQ(json_value(json_objects(hour).at(0), "count"), "118") << hour;

    // The page's 30-day window, in Chromium: its chart from the minutes, and its figures say so.
    TempDir profile;
    Browser browser(profile.path("chromium"), "http://127.0.0.1:" + std::to_string(port) + "/#window=2592000", 1280,
                    800);
    std::string over;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (over.find("minutes") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        over = browser.evaluate("document.getElementById('figures-window').textContent");
    }
    EXPECT_NE(over.find("(from the minutes' figures)"), std::string::npos) << over;
    EXPECT_EQ(browser.evaluate("document.querySelector('[data-window=\"2592000\"]').className"), "on");
    std::filesystem::create_directories(SCREENSHOTS);
    std::ofstream(std::string(SCREENSHOTS) + "/page-30-days.png", std::ios::binary) << browser.screenshot();
    log.signal(SIGINT);
    EXPECT_EQ(log.wait(), 0) << log.err();
}

} // namespace
} // namespace appa_log::test
