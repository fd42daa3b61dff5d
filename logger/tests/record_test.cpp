// appa-log --record-when from the outside: a simulated meter whose script dips, the CSV the run leaves,
// and every round of the run as its standard output lists them, with their times.
#include "browser.h"
#include "harness.h"
#include "http_client.h"
#include "recorded_rounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <thread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace appa_log::test {
namespace {

using Time = std::chrono::milliseconds;

// A script of stretches at a voltage, a line a request.
std::string script(const std::vector<std::pair<int, const char*>>& stretches) {
    // The text gets one line for each count, in the order of the stretches: {{2, "12000"}, {1,
    // "11000"}} gives two lines at 12000 and then one at 11000. A count of 0 adds nothing.
    std::string text;
    for (const auto& [count, volts] : stretches) {
        for (int i = 0; i < count; ++i) {
            // One operand has to be a std::string, because a literal and a const char* are both
            // pointers and cannot be added.
            text += std::string("DC V; 20 V; auto; ") + volts + "\n";
        }
    }
    return text;
}

// One run of the parameterized test. The condition has to stay a threshold of 11.5, since the test
// body works out the expected rounds with that number and not from this text.
struct Case {
    const char* name; // of the test
    const char* what;
    // At two rounds a second, the stretches set the gaps between dips. With 6 rounds between two
    // dips, the last low round and the next one are 3.5 s apart, less than 2 s after plus 2 s
    // before, so they share a recording. With 14 rounds between, they are 7.5 s apart and make
    // two.
    std::vector<std::pair<int, const char*>> stretches; // requests at a voltage's count (12000: 12.000 V)
    const char* condition;
    // held_for_ms repeats the "for" part of the condition in milliseconds, 0 where there is none,
    // and must change with it. Seven low rounds span 3 s and pass a hold of 2 s; three span 1 s
    // and do not.
    long before_ms, after_ms, held_for_ms;
    std::size_t recordings;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.what;
}

class Recorded : public ::testing::TestWithParam<Case> {};

// The run's standard output serves as the reference: the rounds listed there go through
// expected_recordings, and the file must hold just the rows which that selects, in the same order
// and with the same numbers. Real times therefore need no fixed values in the test.
TEST_P(Recorded, TheFileHoldsTheRoundsAroundEachStretchAsTheyWereLoggedAndNumbered) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The sum of the counts becomes --count, so the run asks once for each line of the script: 10
    // + 3 + 17 = 30 requests for the single dip.
    std::size_t requests = 0;
    for (const auto& stretch : c.stretches) {
        requests += static_cast<std::size_t>(stretch.first);
    }
    Meter meter(dir.path("meter"), {"--script", dir.file("dips.script", script(c.stretches)), "--delay", "20"});
    const std::string csv = dir.path("recorded.csv");
    // The unit is written out because the option refuses a bare number, as the test of mistakes
    // below checks with "--after 5".
    const auto duration = [](long ms) { return std::to_string(ms) + "ms"; };
    const Finished run =
        run_log({"--port", "V=" + dir.path("meter"), "--csv", csv, "--record-when", c.condition, "--before",
                 duration(c.before_ms), "--after", duration(c.after_ms), "--count", std::to_string(requests)});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<Told> rounds = rounds_told(run.out);
    ASSERT_EQ(rounds.size(), requests) << run.out;
    const Expected want = expected_recordings(rounds, 11.5, Time(c.before_ms), Time(c.after_ms), Time(c.held_for_ms));
    // Checks the case against the model before the file is looked at, so that a script whose
    // timing gives another number of recordings is told apart from a wrong file.
    ASSERT_EQ(want.triggers.size(), c.recordings) << "the script makes other stretches than the case says";

    const std::string text = read_file(csv);
    // If the file has no newline, find gives npos, npos + 1 wraps to 0, and the empty string fails
    // the comparison.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "time,function,value,unit,range,sub_function,sub_value,sub_unit,status,annotation,recording\n");
    const auto rows = csv_rows(csv);
    // This must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(rows.size(), want.rows.size()) << text << run.out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each expected row is a pair: the index of its round in the run's output, then the number
        // of its recording.
        const Told& round = rounds[want.rows[i].first];
        SCOPED_TRACE(round.time);
        // Fatal, since the lines below read fields up to index 10, the recording column.
        ASSERT_EQ(rows[i].size(), 11u);
        EXPECT_EQ(rows[i][0], round.time);
        EXPECT_EQ(rows[i][2], round.value);
        EXPECT_EQ(rows[i][10], std::to_string(want.rows[i].second));
    }
    // A line at each recording's start, at its trigger, and at its end; the summary counts them.
    for (std::size_t r = 0; r < want.triggers.size(); ++r) {
        // Recordings are numbered from 1, while the triggers are indexed from 0.
        const std::string number = std::to_string(r + 1);
        EXPECT_NE(run.err.find("appa-log: " + want.triggers[r] + " recording " + number + " started: " +
                               c.condition + "; its rounds from "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(" recording " + number + " ended: "), std::string::npos) << run.err;
    }
    // The wording turns on the count, "1 recording, " but "2 recordings, ", and the number of
    // rounds must equal the rows read back from the file.
    EXPECT_NE(run.out.find("--record-when " + std::string(c.condition) + ": " + std::to_string(c.recordings) +
                           (c.recordings == 1 ? " recording, " : " recordings, ") +
                           std::to_string(rows.size()) + " rounds\n"),
              std::string::npos)
        << run.out;
}

// Two requests a second: 4 are 2 s.
INSTANTIATE_TEST_SUITE_P(
    Dips, Recorded,
    ::testing::Values(
        Case{"OneDip", "one dip", {{10, "12000"}, {3, "11000"}, {17, "12000"}}, "V < 11.5", 2000, 2000, 0, 1},
        Case{"TwoClose", "two dips close together, one recording",
             {{10, "12000"}, {2, "11000"}, {6, "12000"}, {2, "11000"}, {16, "12000"}}, "V < 11.5", 2000, 2000,
             0, 1},
        Case{"TwoApart", "two dips apart, two recordings",
             {{6, "12000"}, {2, "11000"}, {14, "12000"}, {2, "11000"}, {10, "12000"}}, "V < 11.5", 2000, 2000,
             0, 2},
        Case{"HeldFor2s", "for 2s: from the moment it held for 2 s, with before counted from its start; a short dip makes none",
             {{10, "12000"}, {7, "11000"}, {12, "12000"}, {3, "11000"}, {10, "12000"}}, "V < 11.5 for 2s", 2000,
             1500, 2000, 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Recorder, MistakesEndTheRunBeforeItStartsWithExitCode2AndSayWhich) {
    TempDir dir;
    // A meter that answers stands behind the port, so the port itself gives no reason for these
    // runs to end early.
    Meter meter(dir.path("meter"), {"--delay", "20"});
    // This header has ten columns and the next file's has eleven. The two appending cases each
    // pair a file with the kind of run that does not match it.
    const std::string plain = dir.file("plain.csv", "time,function,value,unit,range,sub_function,sub_value,"
                                                    "sub_unit,status,annotation\n");
    const std::string recorded = dir.file("recorded.csv", "time,function,value,unit,range,sub_function,"
                                                          "sub_value,sub_unit,status,annotation,recording\n");
    const std::string port = "V=" + dir.path("meter");
    // Each case gives arguments and a part of the message expected on standard error. For the
    // reach of --before, 24 h at 0.5 s is 172800 rounds, and 25 h asks for more.
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {"without --csv", {"--port", port, "--record-when", "V < 1"}, "--record-when needs --csv FILE"},
        {"a bad condition", {"--port", port, "--csv", dir.path("a.csv"), "--record-when", "V < "},
         "--record-when V < : expected a number after '<'"},
        {"an unknown meter", {"--port", port, "--csv", dir.path("a.csv"), "--record-when", "W < 1"},
         "--record-when W < 1: unknown name 'W'"},
        {"a bad duration", {"--port", port, "--csv", dir.path("a.csv"), "--record-when", "V < 1", "--after", "5"},
         "--after 5: '5' is no duration"},
        {"--before without --record-when", {"--port", port, "--csv", dir.path("a.csv"), "--before", "5s"},
         "--before needs --record-when"},
        {"--before beyond the rounds held",
         {"--port", port, "--csv", dir.path("a.csv"), "--record-when", "V < 1", "--before", "25h"},
         "--before 25h reaches further back than the 24h of rounds held at --interval 0.5"},
        {"appending a recording to a file without its column",
         {"--port", port, "--csv", plain, "--append", "--record-when", "V < 1"},
         "its header has no recording column, which --record-when writes: give another file"},
        {"appending plain rows to a file of recordings",
         {"--port", port, "--csv", recorded, "--append"},
         "its header has a recording column, of a run with --record-when"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        // A run that wrongly accepts its arguments then ends by itself after two rounds, instead
        // of logging on and holding up the test.
        args.insert(args.end(), {"--count", "2"});
        const Finished run = run_log(args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // The cases share this path, so a file created by one of them would make the later cases
        // fail here as well.
        EXPECT_FALSE(exists(dir.path("a.csv")));
    }
    // Both files started with a header alone, so a row in either would mean that a refused run had
    // appended to it.
    EXPECT_EQ(csv_rows(plain).size(), 0u);
    EXPECT_EQ(csv_rows(recorded).size(), 0u);
}

// Appended to a file of recordings, the numbers go on from its newest; a disk that fills ends the run
// with exit code 3, and the file keeps whole rows only: the rounds ahead of a start go in one piece.
TEST(Recorder, AFileAppendedToNumbersOnAndAFullDiskLeavesWholeRows) {
    TempDir dir;
    // The whole file system holds 4096 bytes, so the size of the file prepared below decides how
    // much the run can still write.
    SmallDisk disk(dir.path("disk"), "4k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs to fill (" << disk.error()
                     << "): run as root to test a full disk";
    }
    Meter meter(dir.path("meter"),
                {"--script", dir.file("dip.script", script({{8, "12000"}, {30, "11000"}})), "--delay", "20"});
    const std::string header = "time,function,value,unit,range,sub_function,sub_value,sub_unit,status,"
                               "annotation,recording\n";
    const std::string earlier = "2026-01-01T00:00:00.000+00:00,DC V,12.000,V,20 V auto,,,,ok,,7\n";
    const struct {
        const char* what;
        // A row like the one above takes 63 bytes, and the four rounds ahead of the start with the
        // trigger make five, 315 bytes. A room of 150 is too small for them; 600 takes nine rows.
        std::size_t room; // bytes left in the disk's one page for the run
        bool some_written; // the rounds ahead of the start fit
    } cases[] = {
        {"room for less than the rounds ahead of the start", 150, false},
        {"room for those and a few more", 600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string csv = dir.path("disk/recorded.csv");
        // Both cases use the same path, and the first one's file has to give its page back before
        // the next can be written.
        std::filesystem::remove(csv);
        std::string before = header;
        // Rows are added while the file stays within 4096 less the room, so slightly more than the
        // room may be left. For 150, the 91-byte header and 61 rows make 3934 bytes, leaving 162.
        while (before.size() + earlier.size() <= 4096 - c.room) {
            before += earlier;
        }
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the run opens it.
        std::ofstream(csv, std::ios::binary) << before;
        const Finished run = run_log({"--port", "V=" + dir.path("meter"), "--csv", csv, "--append",
                                      "--record-when", "V < 11.5", "--before", "2s", "--after", "1s",
                                      "--duration", "20"});
        EXPECT_EQ(run.status, 3) << run.out << run.err;
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
        const std::string text = read_file(csv);
        // The rows already there must survive unchanged. Stopping here also keeps the substr below
        // from throwing when the file is shorter than before.
        ASSERT_EQ(text.substr(0, before.size()), before);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        const std::string added = text.substr(before.size());
        // With little room nothing at all may be added, not even the two rows that would fit in
        // 162 bytes, as the first write goes in whole or not at all.
        EXPECT_EQ(!added.empty(), c.some_written) << added;
        std::istringstream rows(added);
        std::size_t count = 0;
        for (std::string row; std::getline(rows, row); ++count) {
            // Ten commas are eleven fields, so a row cut short before its last column is caught
            // here.
            EXPECT_EQ(std::count(row.begin(), row.end(), ','), 10) << row;
            EXPECT_EQ(row.substr(row.rfind(',')), ",8") << "numbered after the file's newest, 7";
        }
        // More than the rounds ahead of the start, 2 s of them: those went in one piece, then a row a round.
        EXPECT_TRUE(count == 0 || count >= 5) << added;
    }
}

// The live view lists the recordings and counts them in the metrics; on the page, a recording's button
// sets the chart's window to it.
TEST(Recorder, TheLiveViewListsTheRecordingsAndThePageShowsOneOnTheChart) {
    TempDir dir;
    Meter meter(dir.path("meter"),
                {"--script", dir.file("dip.script", script({{6, "12000"}, {3, "11000"}, {80, "12000"}})),
                 "--delay", "20"});
    const std::string csv = dir.path("recorded.csv");
    // The run ends by itself after 40 s, about 80 requests, fewer than the script's 89 lines. The
    // test normally stops it sooner with SIGINT.
    Process log(APPA_LOG, {"--port", "V=" + dir.path("meter"), "--csv", csv, "--record-when", "V < 11.5",
                           "--before", "1s", "--after", "1s", "--serve", "0", "--duration", "40"});
    const int port = served_port(log, patience);
    ASSERT_GT(port, 0) << log.err();
    EXPECT_NE(get(port, "/api/config").body.find(",\"record_when\":\"V < 11.5\""), std::string::npos);
    // The rows and the list are read only after the end is reported; before that the recording
    // could still gain rounds.
    ASSERT_TRUE(wait_for_err(log, " recording 1 ended: ")) << log.err();
    const auto rows = csv_rows(csv);
    ASSERT_FALSE(rows.empty());
    const std::string start = rows.front()[0], end = rows.back()[0];

    const Response listed = get(port, "/api/recordings");
    ASSERT_EQ(listed.status, 200);
    // The anchors and the single object make this match only a list of exactly one recording,
    // already over. The groups are start, trigger, end and number of rounds.
    const std::regex one(
        R"re(^\[\{"number":1,"start":"([^"]+)","trigger":"([^"]+)","end":"([^"]+)","rounds":(\d+),"over":true\}\]\n$)re");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(listed.body, match, one)) << listed.body;
    EXPECT_EQ(match[1], start);
    EXPECT_EQ(match[3], end);
    EXPECT_EQ(match[4], std::to_string(rows.size()));
    EXPECT_NE(log.err().find(std::string(match[2]) + " recording 1 started: "), std::string::npos) << log.err();
    const std::string metrics = get(port, "/metrics").body;
    // With the recording over, the counter stays at 1 while the gauge is back at 0.
    EXPECT_NE(metrics.find("\n# TYPE appa_recordings_total counter\nappa_recordings_total 1\n"), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("\n# TYPE appa_recording gauge\nappa_recording 0\n"), std::string::npos) << metrics;

    // Declared before the browser, so it is destroyed after it and the profile folder outlasts the
    // process that uses it.
    TempDir profile;
    Browser browser(profile.path("profile"), "http://127.0.0.1:" + std::to_string(port) + "/", 1100, 900);
    // Gives 'none' while the list is hidden or has no button, which the loop below takes as a sign
    // to ask again.
    const std::string button = "(() => { const b = document.querySelector('#recordings:not([hidden]) button');"
                               " return b ? b.textContent : 'none'; })()";
    std::string shown;
    for (const auto deadline = std::chrono::steady_clock::now() + patience;
         (shown = browser.evaluate(button)) == "none" && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
    }
    // Characters 11 to 18 of a time are its hours, minutes and seconds:
    // 2026-01-01T00:00:00.000+00:00 gives 00:00:00.
    EXPECT_EQ(shown, "1: " + start.substr(11, 8) + " to " + end.substr(11, 8) + ", " + std::to_string(rows.size()) +
                         " rounds");
    // The chart asks for the recording's stretch, from its first round to its last, as the page's clock
    // writes those times.
    const std::string stretch = browser.evaluate("'from=' + (Date.parse('" + start + "') / 1000).toFixed(3) +"
                                                 " '&to=' + (Date.parse('" + end + "') / 1000).toFixed(3)");
    // Searches the page's own record of the resources it loaded for a history request with exactly
    // this stretch.
    const std::string asked_for = "String(performance.getEntriesByType('resource').some((e) =>"
                                  " e.name.includes('/api/history?') && e.name.includes('" + stretch + "')))";
    // Must be false before the click; otherwise the true expected afterwards would not show that
    // the button caused the request.
    EXPECT_EQ(browser.evaluate(asked_for), "false");
    browser.evaluate("(() => { document.querySelector('#recordings button').click(); return ''; })()");
    std::string asked;
    for (const auto deadline = std::chrono::steady_clock::now() + patience;
         (asked = browser.evaluate(asked_for)) != "true" && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(asked, "true") << stretch;
    // The resource entry tells that the history was fetched, not that the chart is drawn, so the
    // screenshot waits a little longer.
    std::this_thread::sleep_for(1s);
    std::filesystem::create_directories(SCREENSHOTS);
    std::ofstream(std::string(SCREENSHOTS) + "/page-recording.png", std::ios::binary) << browser.screenshot();
    log.signal(SIGINT);
    EXPECT_EQ(log.wait(), 0) << log.err();
}

TEST(Recorder, OnRecordingRunsWithTheRecordingInItsEnvironment) {
    TempDir dir;
    Meter meter(dir.path("meter"),
                {"--script", dir.file("dip.script", script({{4, "12000"}, {2, "11000"}, {14, "12000"}})),
                 "--delay", "20"});
    const std::string csv = dir.path("recorded.csv");
    const std::string told = dir.path("told.txt");
    // The 20 rounds match the script's 4 + 2 + 14 lines. Only the sorted variables are redirected
    // to the file; "done" goes to the command's own standard output.
    const Finished run = run_log(
        {"--port", "V=" + dir.path("meter"), "--csv", csv, "--record-when", "V < 11.5", "--before", "1s",
         "--after", "1s", "--count", "20", "--on-recording",
         "env | grep '^APPA_' | sort > " + told + "; echo done"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = csv_rows(csv);
    ASSERT_FALSE(rows.empty());
    const std::string environment = read_file(told);
    for (const std::string& line : std::vector<std::string>{
             "APPA_CSV=" + csv, "APPA_RECORDING=1", "APPA_RECORDING_CONDITION=V < 11.5",
          "APPA_RECORDING_START=" + rows.front()[0], "APPA_RECORDING_END=" + rows.back()[0],
          "APPA_RECORDING_ROUNDS=" + std::to_string(rows.size())}) {
        // The newline belongs to the search, so that APPA_RECORDING=1 is not found in a line such
        // as APPA_RECORDING=12.
        EXPECT_NE(environment.find(line + "\n"), std::string::npos) << line << "\n" << environment;
    }
    // What the command writes reaches standard error.
    EXPECT_NE(run.err.find("done\n"), std::string::npos) << run.err;
}

// Recordings that end while an earlier one's command still runs each get their own run: none waits for
// the one before it, and none is passed over for a later one, as an alarm's changes are.
TEST(Recorder, EachRecordingsCommandRunsThoughTheOneBeforeStillRuns) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--script",
                                    dir.file("dips.script", script({{4, "12000"},
                                                                    {1, "11000"},
                                                                    {4, "12000"},
                                                                    {1, "11000"},
                                                                    {4, "12000"},
                                                                    {1, "11000"},
                                                                    {6, "12000"}})),
                                    "--delay", "20"});
    const std::string told = dir.path("told.txt");
    // The dips are five rounds, 2.5 s, apart, and each command sleeps 6 s, so the first still runs
    // when the third recording ends 5 s after it. The last command outlives the 21 rounds, so the
    // file is complete only if the run waits for its commands.
    const Finished run = run_log({"--port", "V=" + dir.path("meter"), "--csv", dir.path("recorded.csv"),
                                  "--record-when", "V < 11.5", "--before", "500ms", "--after", "500ms", "--count",
                                  "21", "--on-recording", "sleep 6; echo $APPA_RECORDING >> " + told});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_NE(run.out.find(": 3 recordings, "), std::string::npos) << run.out;
    std::vector<std::string> numbers;
    std::istringstream lines(read_file(told));
    for (std::string line; std::getline(lines, line);) {
        numbers.push_back(line);
    }
    // The commands overlap and append on their own, so the order of their lines is not part of
    // what is checked.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3"})) << run.err;
    EXPECT_EQ(run.err.find("passed over"), std::string::npos) << run.err;
}

} // namespace
} // namespace appa_log::test
