// appa-log from the outside: the built command against the simulated meter on a pseudo-terminal.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

namespace appa_log::test {
namespace {

// EXAMPLES must be a string literal from the build, as the compiler joins it to the file name.
const std::string captured = EXAMPLES "/captured.txt";
// Of a row as csv_rows gives it: time, function, value, unit, range, sub_function, sub_value, sub_unit,
// status, annotation.
constexpr std::size_t status_column = 8;
// A row cut short or with a stray comma has another number of fields, so comparing with this shows
// whether a row is whole.
constexpr std::size_t columns = 10;

// at() throws on a row too short to have a status, which fails the test instead of reading past
// the row's end.
std::vector<std::string> statuses(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::string> result;
    for (const auto& row : rows) {
        result.push_back(row.at(status_column));
    }
    return result;
}

// Runs of equal statuses: "ok", "no answer", "ok" for ok ok no-answer ok.
std::vector<std::string> runs(const std::vector<std::string>& statuses) {
    std::vector<std::string> result;
    for (const auto& status : statuses) {
        // Only a change of status adds an entry. Tests can so check the order of events without
        // the number of rows, which depends on timing.
        if (result.empty() || result.back() != status) {
            result.push_back(status);
        }
    }
    return result;
}

// Hours, minutes and seconds stand at 11, 14 and 17: in 2026-01-01T12:34:56.789+00:00 they give
// 43200 + 2040 + 56.789 = 45296.789. The offset from UTC is ignored, so both times must have the
// same one.
double seconds_of(const std::string& iso) {
    // Rows of one run lie within a day; the time of day is enough to compare them.
    return std::stoi(iso.substr(11, 2)) * 3600.0 + std::stoi(iso.substr(14, 2)) * 60.0 +
           std::stod(iso.substr(17, 6));
}

// Sends ten captured answers through the whole command and checks the three places where each
// reading ends up: the terminal's line, the file's row and the summary.
TEST(AppaLog, CapturesShowAsTheDisplayAndGoIntoTheFileAsRows) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--frames", captured, "--delay", "20"});
    const std::string csv = dir.path("readings.csv");
    const Finished run = run_log({"--port", dir.path("meter"), "--count", "10", "--csv", csv});
    ASSERT_EQ(run.status, 0) << run.err;

    const char* shown[] = {
        "1.4127 V  DC V  2 V auto  #1",
        "196.27 V  AC V  200 V auto  50.0 Hz  #2",
        "0.0001 V  DC V  2 V auto  #3",
        "-0.0001 V  DC V  2 V auto  #4",
        "3.195 V  DC V  20 V auto  #5",
        "0.1049 V  AC V  2 V auto  0.0 Hz  #6",
        "122.97 \u03A9  \u03A9  200 \u03A9 auto  #7",
        "1.319 V  Diode  2 V manual  #8",
        "0.0 \u03A9  Continuity  200 \u03A9 manual  #9",
        "101.3 \u03A9  Continuity  200 \u03A9 manual  #10",
    };
    const std::vector<std::string> out = lines(run.out);
    // At least, not exactly: the summary's lines follow those of the readings. It must be an
    // ASSERT, as the loop indexes out by the readings shown.
    ASSERT_GE(out.size(), std::size(shown));
    for (std::size_t i = 0; i < std::size(shown); ++i) {
        // Each line starts with the reading's time, as in the file.
        EXPECT_EQ(out[i].substr(out[i].find("  ") + 2), shown[i]);
    }

    // The rows without their first column, the time, which differs from run to run and is checked
    // by its form instead.
    const std::vector<std::vector<std::string>> expected = {
        {"DC V", "1.4127", "V", "2 V auto", "", "", "", "ok", ""},
        {"AC V", "196.27", "V", "200 V auto", "Frequency", "50.0", "Hz", "ok", ""},
        {"DC V", "0.0001", "V", "2 V auto", "", "", "", "ok", ""},
        {"DC V", "-0.0001", "V", "2 V auto", "", "", "", "ok", ""},
        {"DC V", "3.195", "V", "20 V auto", "", "", "", "ok", ""},
        {"AC V", "0.1049", "V", "2 V auto", "Frequency", "0.0", "Hz", "ok", ""},
        {"Ohm", "122.97", "Ohm", "200 Ohm auto", "", "", "", "ok", ""},
        {"Diode", "1.319", "V", "2 V manual", "", "", "", "ok", ""},
        {"Continuity", "0.0", "Ohm", "200 Ohm manual", "", "", "", "ok", ""},
        {"Continuity", "101.3", "Ohm", "200 Ohm manual", "", "", "", "ok", ""},
    };
    const std::string text = read_file(csv);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "time,function,value,unit,range,sub_function,sub_value,sub_unit,status,annotation");
    const auto rows = csv_rows(csv);
    // Stops here on a missing or extra row, since the loop below uses the same index for rows,
    // expected and out.
    ASSERT_EQ(rows.size(), expected.size());
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), columns);
        EXPECT_TRUE(std::regex_match(rows[i][0], iso)) << rows[i][0];
        EXPECT_EQ(std::vector<std::string>(rows[i].begin() + 1, rows[i].end()), expected[i])
            << "row " << i + 1;
        // The text before the first double blank is the line's time. It must be the very text in
        // the file, not just a time close to it.
        EXPECT_EQ(out[i].substr(0, out[i].find("  ")), rows[i][0]);
    }
    // The allowed characters include the newline but no carriage return, so Windows line ends
    // would fail here too.
    EXPECT_EQ(text.find_first_not_of("\n\t !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                                     "abcdefghijklmnopqrstuvwxyz{|}~"),
              std::string::npos)
        << "the file is not plain ASCII";

    // The function changed, so the summary has a line for each function and unit.
    EXPECT_NE(run.out.find("10 readings\n"), std::string::npos) << run.out;
    // Only the four DC V readings count: (1.4127 + 0.0001 - 0.0001 + 3.195) / 4 = 1.151925.
    EXPECT_NE(run.out.find("DC V, 4 readings: min -0.0001 V, max 3.195 V, mean 1.1519"), std::string::npos)
        << run.out;
    // Continuity is measured in ohms, so the summary names the unit beside the function. The mean
    // is (0.0 + 101.3) / 2 = 50.65.
    EXPECT_NE(
        run.out.find("Continuity in \u03A9, 2 readings: min 0.0 \u03A9, max 101.3 \u03A9, mean 50.65 \u03A9"),
        std::string::npos)
        << run.out;
}

// Covers readings without a number, and units that the file has to spell in ASCII.
TEST(AppaLog, OverloadWordsAndOtherUnitsInTheFile) {
    TempDir dir;
    // The fourth field is the display's digits without the decimal point: 2200 comes out as 2.200
    // on the 4 uF range, and -125 as -12.5 degrees. A last field, as in the second line, is the
    // word shown beside or in place of the value.
    const std::string script = dir.file("script", "Ohm; 20 MOhm; auto; OL\n"
                                                  "DC V; 2 V; auto; 0; 4; V; ProbE\n"
                                                  "Capacitance; 4 uF; manual; 2200\n"
                                                  "Temperature C; 400 degC; auto; -125\n");
    Meter meter(dir.path("meter"), {"--script", script, "--delay", "20"});
    const std::string csv = dir.path("readings.csv");
    const Finished run = run_log({"--port", dir.path("meter"), "--count", "4", "--csv", csv});
    ASSERT_EQ(run.status, 0) << run.err;
    // Where there is no number the value stays empty, while unit and range are still filled in. OL
    // has a status of its own; another word gives the status "message" and stands in the
    // annotation.
    const std::vector<std::vector<std::string>> expected = {
        {"Ohm", "", "MOhm", "20 MOhm auto", "", "", "", "OL", ""},
        {"DC V", "", "V", "2 V auto", "", "", "", "message", "ProbE"},
        {"Capacitance", "2.200", "uF", "4 uF manual", "", "", "", "ok", ""},
        {"Temperature C", "-12.5", "degC", "400 degC auto", "", "", "", "ok", ""},
    };
    const auto rows = csv_rows(csv);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(std::vector<std::string>(rows[i].begin() + 1, rows[i].end()), expected[i])
            << "row " << i + 1;
    }
    // On the terminal the word takes the place of the value, and the units have their symbols
    // again.
    const auto out = lines(run.out);
    ASSERT_GE(out.size(), 4u);
    EXPECT_NE(out[0].find("  OL  \u03A9  20 M\u03A9 auto  #1"), std::string::npos) << out[0];
    EXPECT_NE(out[1].find("  ProbE  DC V"), std::string::npos) << out[1];
    EXPECT_NE(out[2].find("  2.200 \u00B5F  Capacitance  4 \u00B5F manual"), std::string::npos) << out[2];
    EXPECT_NE(out[3].find("  -12.5 \u00B0C  Temperature \u00B0C"), std::string::npos) << out[3];
}

// The run of 6 s is longer than the silence of 3 s, so that good rows come both before and after
// it.
TEST(AppaLog, SilenceGivesNoAnswerRowsUntilTheMeterAnswersAgain) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--silent-after", "1", "--silent-for", "3", "--delay", "20"});
    const std::string csv = dir.path("readings.csv");
    const Finished run = run_log({"--port", dir.path("meter"), "--duration", "6", "--csv", csv});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = csv_rows(csv);
    const auto all = statuses(rows);
    // Must stop the test on failure: the search below relies on a first row that is "ok" and on a
    // later one that is not.
    ASSERT_EQ(runs(all), (std::vector<std::string>{"ok", "no answer", "ok"}))
        << ::testing::PrintToString(all);
    std::size_t first_silent = 0;
    while (all[first_silent] == "ok") {
        ++first_silent;
    }
    // One row would only show that the silence was noticed; a second shows that rows keep coming
    // while it lasts.
    EXPECT_GE(std::count(all.begin(), all.end(), "no answer"), 2);
    // Not before the meter has been silent for 1.5 s.
    EXPECT_GE(seconds_of(rows[first_silent][0]) - seconds_of(rows[first_silent - 1][0]), 1.4);
    // The seven columns between time and status, 1 to 7, are empty: no value, unit or range is
    // carried over from the last good reading.
    EXPECT_EQ(
        std::vector<std::string>(rows[first_silent].begin() + 1, rows[first_silent].begin() + status_column),
        std::vector<std::string>(7, ""));
    EXPECT_EQ(rows[first_silent].at(status_column + 1), "");
    EXPECT_NE(run.out.find("  no answer  #"), std::string::npos);
}

// The log runs as a process beside the test, because the meter has to vanish and return while it
// is running.
TEST(AppaLog, ALostPortIsOpenedAgainAndTheRunGoesOn) {
    TempDir dir;
    const std::string link = dir.path("meter");
    const std::string csv = dir.path("readings.csv");
    // Held by pointer so that the simulator can be ended in mid-run and a new one started under
    // the same path.
    auto meter = std::make_unique<Meter>(link, std::vector<std::string>{"--delay", "20"});
    Process log(APPA_LOG, {"--port", link, "--duration", "7", "--csv", csv});
    // Makes sure that good rows are in the file before the port goes, or the first run of statuses
    // would not be "ok".
    ASSERT_TRUE(wait_for_rows(csv, 2));
    // Unplugged: the simulator's terminal and its link go away.
    meter.reset();
    // With a try each second, 2.5 s have room for at least two failed ones, which the count at the
    // end asks for.
    std::this_thread::sleep_for(2500ms);
    // The link must have the same name, as that is the only path the running log knows.
    meter = std::make_unique<Meter>(link, std::vector<std::string>{"--delay", "20"});
    ASSERT_EQ(log.wait(), 0) << log.err();
    const auto all = statuses(csv_rows(csv));
    // The exact order also rules out a "no answer" or a cut answer as the port goes or comes back.
    ASSERT_EQ(runs(all), (std::vector<std::string>{"ok", "port lost", "ok"}))
        << ::testing::PrintToString(all);
    // Reopened every second while it was gone.
    EXPECT_GE(std::count(all.begin(), all.end(), "port lost"), 2);
}

// The simulator answers as a meter of another generation. The log must say so in its rows and
// still end normally, with exit code 0.
TEST(AppaLog, AnotherGenerationIsAnUnsupportedMeter) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--meter", "modern", "--delay", "20"});
    const std::string csv = dir.path("readings.csv");
    const Finished run = run_log({"--port", dir.path("meter"), "--duration", "1.2", "--csv", csv});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto all = statuses(csv_rows(csv));
    ASSERT_FALSE(all.empty());
    // No other status may appear, not even once at the start.
    EXPECT_EQ(runs(all), std::vector<std::string>{"unsupported meter"});
    // Such rows are in the file but are not readings, so the summary counts none.
    EXPECT_NE(run.out.find("0 readings"), std::string::npos) << run.out;
}

// The two ways to limit a run are tried one after the other on the same meter, each with a file of
// its own.
TEST(AppaLog, CountAndDurationEndTheRun) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--delay", "20"});
    const std::string counted = dir.path("counted.csv");
    const Finished count = run_log({"--port", dir.path("meter"), "--count", "3", "--csv", counted});
    EXPECT_EQ(count.status, 0) << count.err;
    EXPECT_EQ(csv_rows(counted).size(), 3u);
    EXPECT_EQ(lines(count.out).size(), 4u) << count.out; // three readings and the summary
    // With a single function throughout, the summary names it in the same line as the count.
    EXPECT_NE(count.out.find("3 readings (DC V): min "), std::string::npos) << count.out;

    const std::string timed = dir.path("timed.csv");
    const Finished duration = run_log({"--port", dir.path("meter"), "--duration", "1.8", "--csv", timed});
    EXPECT_EQ(duration.status, 0) << duration.err;
    // A request every 0.5 s from the start, the last at 1.5 s; a busy machine may answer the last too late.
    EXPECT_GE(csv_rows(timed).size(), 2u);
    // Requests at 0, 0.5, 1 and 1.5 s make four rows at most; the next would be due at 2 s, after
    // the end.
    EXPECT_LE(csv_rows(timed).size(), 4u);
}

// Both signals must end the run in the same way: exit code 0, no broken row, and a summary that
// agrees with the file.
TEST(AppaLog, AStopRequestInMidRunEndsWithAWholeRowAndTheSummary) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        // The 10 ms between bytes stretch each answer to about 0.19 s, long enough for the signal
        // to fall inside one.
        Meter meter(dir.path("meter"), {"--delay", "20", "--byte-gap", "10"});
        const std::string csv = dir.path("readings.csv");
        // Neither a count nor a duration, so only the signal can end this run.
        Process log(APPA_LOG, {"--port", dir.path("meter"), "--csv", csv});
        ASSERT_TRUE(wait_for_rows(csv, 3));
        // Into the middle of the next answer, which is on the line from 0.52 s to 0.71 s after the request
        // whose row has just come.
        std::this_thread::sleep_for(400ms);
        // The row came about 0.21 s after its request, with the end of its answer. 400 ms later it
        // is about 0.61 s, the middle of the stretch from 0.52 to 0.71 s.
        log.signal(signal);
        EXPECT_EQ(log.wait(), 0) << log.err();
        const std::string text = read_file(csv);
        ASSERT_FALSE(text.empty());
        // A newline at the very end shows that the last row was written whole.
        EXPECT_EQ(text.back(), '\n');
        const auto rows = csv_rows(csv);
        for (const auto& row : rows) {
            EXPECT_EQ(row.size(), columns);
            // The answer that the signal interrupted must leave no trace: it is neither a reading
            // nor one cut short.
            EXPECT_EQ(row.at(status_column), "ok");
        }
        // The count in the summary has to be the number of rows in the file, whichever number the
        // timing gave.
        EXPECT_NE(log.out().find(std::to_string(rows.size()) + " readings (DC V)"), std::string::npos)
            << log.out();
    }
}

// What the display shows besides a live value, and answers that are none, through the file and the
// summary: a held or stored value keeps its digits and says what it is; only live values make the
// summary's figures; bad answers are counted, and a run of them makes rows as silence does.
TEST(AppaLog, TheTruthOfEachDisplayInTheFileAndTheSummary) {
    // The digits 14127 on the 2 V range read as 1.4127 V. Most cases begin with this line, so that
    // there is one live value to make figures from.
    const std::string live = "DC V; 2 V; auto; 14127\n";
    // Minimum, maximum and mean are the same because a single value is behind them. If a held
    // value of 1.5000 were let in, the maximum and the mean would change. The mean has one decimal
    // more than the readings.
    const std::string live_figures = "(DC V): min 1.4127 V, max 1.4127 V, mean 1.41270 V";
    // One table entry is a whole run: what the meter does, how the log is called, and what must
    // then be in the last row and the summary.
    struct Case {
        const char* what;
        std::string script; // one reading a line, asked for in turn; none for the demo
        std::vector<std::string> meter;
        std::vector<std::string> log;
        std::vector<std::string> last_row; // value, status, annotation of the last row
        std::vector<std::string> summary;  // each found in it
    };
    // In the cases with two script lines the second is the special one. It counts among the "2
    // readings" and has its row, but the figures stay those of the live value and "left out" names
    // it.
    const Case cases[] = {
        {"Max",
         live + "DC V; 2 V; auto; 15000; 4; V; Max\n",
         {},
         {"--count", "2"},
         {"1.5000", "ok", "Max"},
         {"2 readings " + live_figures + "; left out: 1 Max\n"}},
        {"Min",
         live + "DC V; 2 V; auto; 10000; 4; V; Min\n",
         {},
         {"--count", "2"},
         {"1.0000", "ok", "Min"},
         {"2 readings " + live_figures + "; left out: 1 Min\n"}},
        {"Hold",
         live + "DC V; 2 V; auto; 19000; 4; V; Auto Hold\n",
         {},
         {"--count", "2"},
         {"1.9000", "ok", "Auto Hold"},
         {"2 readings " + live_figures + "; left out: 1 Auto Hold\n"}},
        {"Rel",
         live + "DC V; 2 V; auto; -25; 4; V; Delta\n",
         {},
         {"--count", "2"},
         {"-0.0025", "ok", "Delta"},
         {"2 readings " + live_figures + "; left out: 1 Delta\n"}},
        {"a display word",
         live + "DC V; 2 V; auto; 0; 4; V; FUSE\n",
         {},
         {"--count", "2"},
         {"", "message", "FUSE"},
         {"2 readings " + live_figures + "; left out: 1 FUSE\n"}},
        {"OL",
         live + "DC V; 2 V; auto; OL\n",
         {},
         {"--count", "2"},
         {"", "OL", ""},
         {"2 readings " + live_figures + "; left out: 1 OL\n"}},
        {"bad checksums",
         "",
         {"--bad-checksum", "1"},
         {"--duration", "2.8"},
         {"", "bad checksum", ""},
         {"0 readings\n", " bad answers: ", " with a bad checksum, 0 cut short\n"}},
        {"answers cut short",
         "",
         {"--truncate", "1"},
         {"--duration", "2.8"},
         {"", "cut short", ""},
         {"0 readings\n", " bad answers: 0 with a bad checksum, ", " cut short\n"}},
        // Requests at 0, 0.5 and 1 s: the third answer, the last, is bad and makes no row.
        {"a bad answer after the last row",
         live,
         {"--bad-checksum", "3"},
         {"--duration", "1.45"},
         {"1.4127", "ok", ""},
         {"2 readings " + live_figures + "\n", "1 bad answer: 1 with a bad checksum, 0 cut short\n"}},
        {"a bad answer now and then",
         live,
         {"--bad-checksum", "2"},
         {"--count", "3"},
         {"1.4127", "ok", ""},
         {"3 readings (DC V): min 1.4127 V, max 1.4127 V, mean 1.41270 V\n",
          "2 bad answers: 2 with a bad checksum, 0 cut short\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder, meter and file for each case, so no row or script position carries over
        // from the one before.
        TempDir dir;
        std::vector<std::string> meter_args = {"--delay", "20"};
        // Without a script the meter runs its demo, which is enough where no answer is good
        // anyway.
        if (!c.script.empty()) {
            meter_args.insert(meter_args.end(), {"--script", dir.file("script", c.script)});
        }
        // With --bad-checksum 2 every second answer is bad: good, bad, good, bad, good make the 3
        // readings and 2 bad answers of the last case. With 1 no answer is good.
        meter_args.insert(meter_args.end(), c.meter.begin(), c.meter.end());
        Meter meter(dir.path("meter"), meter_args);
        const std::string csv = dir.path("readings.csv");
        std::vector<std::string> log_args = {"--port", dir.path("meter"), "--csv", csv};
        log_args.insert(log_args.end(), c.log.begin(), c.log.end());
        const Finished run = run_log(log_args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto rows = csv_rows(csv);
        // front() and back() below need at least one row.
        ASSERT_FALSE(rows.empty());
        for (const auto& row : rows) {
            ASSERT_EQ(row.size(), columns);
        }
        const auto& last = rows.back();
        // Columns 2, 8 and 9: the value, the status and the annotation.
        EXPECT_EQ((std::vector<std::string>{last[2], last[status_column], last[status_column + 1]}),
                  c.last_row);
        // Each script starts with the live reading, so a word in the first row would have come
        // from elsewhere.
        if (!c.script.empty()) {
            EXPECT_EQ(rows.front()[status_column + 1], "") << "a live value has no annotation";
        }
        // The case with one bad answer at the end comes here too. Its rows are the two good ones,
        // from 0 and 0.5 s, and its only status is "ok": a lone bad answer makes no row.
        if (c.log.front() == "--duration") {
            // Bad answers only: after 1.5 s of them, a row an interval, as silence makes "no answer".
            EXPECT_GE(rows.size(), 2u);
            EXPECT_EQ(runs(statuses(rows)), std::vector<std::string>{c.last_row[1]});
        }
        // Only parts are compared, because the number of bad answers in a timed run varies with
        // the machine.
        for (const std::string& part : c.summary) {
            EXPECT_NE(run.out.find(part), std::string::npos) << part << " in\n" << run.out;
        }
        // The terminal line tells it too.
        if (c.last_row[1] != "ok" || !c.last_row[2].empty()) {
            // An annotation such as "Max" is what the line shows; "OL" and the bad answers have
            // none, so there it is the status. Plain live values have no word to look for and are
            // left out by the condition above.
            const std::string shown = c.last_row[2].empty() ? c.last_row[1] : c.last_row[2];
            EXPECT_NE(run.out.find("  " + shown + "  "), std::string::npos) << run.out;
        }
    }
}

// A disk that fills up: the run ends at once with exit code 3, the summary comes and says how many
// readings are in the file, and the file keeps whole rows only.
TEST(AppaLog, AFullDiskEndsTheRunAtOnceWithWholeRowsAndExitCode3) {
    TempDir dir;
    // A file system of its own, limited to 4 KiB, so that filling it touches nothing else.
    // Mounting needs rights that an ordinary user may lack, and then the test is skipped, not
    // failed.
    SmallDisk disk(dir.path("disk"), "4k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs to fill (" << disk.error()
                     << "): run as root to test a full disk";
    }
    Meter meter(dir.path("meter"), {"--delay", "20"});
    const std::string header =
        "time,function,value,unit,range,sub_function,sub_value,sub_unit,status,annotation\n";
    // This row has 60 bytes and the header 81. (4096 - 81 - 150) / 60 gives 64 rows, which with
    // the header take 3921 bytes. Of the 175 left, two more rows of this length use 120, and a
    // third finds only 55.
    const std::string earlier = "2026-01-01T00:00:00.000+00:00,DC V,3.3000,V,2 V auto,,,,ok,\n";
    // The two sizes fill the disk in different ways: rows in the log's own file, or another file
    // beside it.
    struct Case {
        const char* what;
        std::size_t earlier_rows; // in the file before the run, which appends to it
        std::size_t filler;       // bytes of another file on the disk
    };
    // 4 KiB of room: the first leaves room for about two rows, so the third is cut by the full disk;
    // in the second the disk is full before the header.
    const Case cases[] = {
        {"a disk that fills in mid-row", (4096 - header.size() - 150) / earlier.size(), 0},
        {"a disk full from the start", 0, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string csv = dir.path("disk/readings.csv");
        const std::string filler = dir.path("disk/filler");
        // Both cases share the one disk, so what the case before left there has to go first.
        // Removing a file that is not there is no error.
        std::filesystem::remove(csv);
        std::filesystem::remove(filler);
        std::string before;
        if (c.earlier_rows > 0) {
            before = header;
            for (std::size_t i = 0; i < c.earlier_rows; ++i) {
                before += earlier;
            }
            // The unnamed stream is closed at the end of the statement, so the rows are on the
            // disk before the command starts.
            std::ofstream(csv, std::ios::binary) << before;
        }
        if (c.filler > 0) {
            std::ofstream(filler, std::ios::binary) << std::string(c.filler, 'x');
            // Shows that the filler got all its bytes. If it had not, the disk would not be in the
            // state this case is about.
            ASSERT_EQ(std::filesystem::file_size(filler), c.filler);
        }
        // The 20 s only keep a run that misses the error from going on for ever. It would then end
        // without exit code 3 and fail below.
        std::vector<std::string> args = {"--port", dir.path("meter"), "--csv", csv, "--duration", "20"};
        // The log refuses a file that exists unless it is told to append.
        if (c.earlier_rows > 0) {
            args.push_back("--append");
        }
        const Finished run = run_log(args);
        EXPECT_EQ(run.status, 3) << run.out << run.err;
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
        const std::string text = read_file(csv);
        // Whole rows only: what was there, then rows of the run, each with every column.
        ASSERT_EQ(text.substr(0, before.size()), before);
        // In the second case the file is empty and back() would have nothing to return.
        if (!text.empty()) {
            EXPECT_EQ(text.back(), '\n');
        }
        const auto rows = csv_rows(csv);
        for (const auto& row : rows) {
            EXPECT_EQ(row.size(), columns) << ::testing::PrintToString(row);
        }
        // Not a byte of the header may be left behind, and as no reading was taken there is no
        // summary either.
        if (c.earlier_rows == 0) {
            EXPECT_EQ(text, "") << "not even the header fits";
            EXPECT_EQ(run.out, "");
            continue;
        }
        // Can't go below zero: the earlier rows were just found unchanged at the start of the
        // file.
        const std::size_t written = rows.size() - c.earlier_rows;
        EXPECT_GE(written, 1u);
        // The summary counts the readings the file holds, not the one that did not fit.
        const std::string readings =
            std::to_string(written) + (written == 1 ? " reading" : " readings") + " (DC V): min ";
        EXPECT_NE(run.out.find(readings), std::string::npos) << run.out;
        // The same count once more, in the sentence that tells why the run ended. One row is a
        // "reading", more are "readings".
        const std::string told = std::to_string(written) + (written == 1 ? " reading" : " readings") +
                                 " written: then the CSV file could not be written\n";
        EXPECT_NE(run.out.find(told), std::string::npos) << run.out;
        // The figures come first and the reason for the end after them, where it is the last thing
        // read.
        EXPECT_LT(run.out.find(readings), run.out.find(told));
    }
}

// Exit code 2 is that of a wrong call. The message has to name the way out, --append, and the file
// must be the same to the byte.
TEST(AppaLog, AnExistingFileIsNeverOverwritten) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--delay", "20"});
    const std::string csv = dir.file("readings.csv", "someone's data\n");
    const Finished run = run_log({"--port", dir.path("meter"), "--count", "1", "--csv", csv});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("exists already; give --append"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(csv), "someone's data\n");
}

TEST(AppaLog, AppendAddsRowsAndNoSecondHeader) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--delay", "20"});
    const std::string csv = dir.path("readings.csv");
    // The file does not exist yet: --append then creates it and writes the header, so the same
    // command serves for the first run and for later ones.
    ASSERT_EQ(run_log({"--port", dir.path("meter"), "--count", "2", "--csv", csv, "--append"}).status, 0);
    ASSERT_EQ(run_log({"--port", dir.path("meter"), "--count", "2", "--csv", csv, "--append"}).status, 0);
    const auto all = lines(read_file(csv));
    // One header and two rows from each of the two runs.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].substr(0, 5), "time,");
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(), [](const auto& line) { return line.rfind("time,", 0) == 0; }),
        1);

    // A file whose last row was cut short: the new rows start on lines of their own.
    const std::string cut = dir.file("cut.csv", "time,function\n2026-01-01T00:00:00.000+00:00,DC");
    // The header of this file is not the log's own and its last line has no newline. Neither is a
    // reason to refuse it or to write a second header.
    ASSERT_EQ(run_log({"--port", dir.path("meter"), "--count", "1", "--csv", cut, "--append"}).status, 0);
    const auto cut_lines = lines(read_file(cut));
    // The old header, the cut row and the new one. Had the new row been joined to the cut one,
    // there would be two lines.
    ASSERT_EQ(cut_lines.size(), 3u);
    // The cut row is closed with a newline but otherwise left as it was, neither completed nor
    // removed.
    EXPECT_EQ(cut_lines[1], "2026-01-01T00:00:00.000+00:00,DC");
    // The new row has every column, even though the header above it names only two.
    EXPECT_EQ(csv_rows(cut).back().size(), columns);
}

// The calls in the table have one thing wrong each. They must fail with the right exit code and
// message, and without creating the file they name.
TEST(AppaLog, BadInputIsRefusedWithAMessageAndChangesNothing) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--delay", "20"});
    const std::string port = dir.path("meter");
    const std::string csv = dir.path("readings.csv");
    // An ordinary file that can be opened, so the refusal has to come from its not being a serial
    // port.
    const std::string plain = dir.file("plain-file", "not a port\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Exit code 1 stands for trouble with the port, 2 for a call that is wrong in itself. In the
    // rows with 2 the port is a good one, so the option alone decides.
    const Case cases[] = {
        {"a missing port", {"--port", dir.path("no-such-port"), "--csv", csv}, 1, "no such serial port"},
        {"a device that is no serial port", {"--port", "/dev/null", "--csv", csv}, 1, "not a serial port"},
        {"a file that is no serial port", {"--port", plain, "--csv", csv}, 1, "not a serial port"},
        {"a folder", {"--port", dir.path(""), "--csv", csv}, 1, "not a serial port"},
        {"an unknown option", {"--port", port, "--csv", csv, "--colour"}, 2, "unknown option '--colour'"},
        {"an interval that is no number",
         {"--port", port, "--csv", csv, "--interval", "0,5"},
         2,
         "--interval: '0,5'"},
        {"an interval faster than the meter",
         {"--port", port, "--csv", csv, "--interval", "0.1"},
         2,
         "--interval"},
        {"a count of none", {"--port", port, "--csv", csv, "--count", "0"}, 2, "--count: '0'"},
        {"a negative count", {"--port", port, "--csv", csv, "--count", "-3"}, 2, "--count: '-3'"},
        {"a duration that is no number",
         {"--port", port, "--csv", csv, "--duration", "ten"},
         2,
         "--duration"},
        {"an option without its value", {"--port", port, "--csv"}, 2, "--csv needs a value"},
        {"--append without a file", {"--port", port, "--append"}, 2, "--append needs --csv"},
        {"a file in a folder that does not exist",
         {"--port", port, "--csv", dir.path("no-such-folder/readings.csv")},
         2,
         "the folder does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Finished run = run_log(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Also holds where only the port is bad: the file must not be created before the port is
        // known to work.
        EXPECT_FALSE(exists(csv));
        // The missing folder must not be made on the way either.
        EXPECT_FALSE(exists(dir.path("no-such-folder")));
        // Messages go to the error stream alone, so a program that reads the output never takes
        // one for a reading.
        EXPECT_EQ(run.out, "");
    }

    // A busy port: another appa-log holds it.
    Process holder(APPA_LOG, {"--port", port, "--duration", "5"});
    // Waits for the holder's first output, which shows that it has the port. Without this the
    // second log might get there first and find the port free.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (holder.out().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const Finished busy = run_log({"--port", port, "--csv", csv});
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(busy.err.find("the port is busy"), std::string::npos) << busy.err;
    EXPECT_FALSE(exists(csv));
    // Ends the holder now instead of waiting for the rest of its 5 s. An exit code of 0 shows that
    // the refused log did not disturb it.
    holder.signal(SIGINT);
    EXPECT_EQ(holder.wait(), 0);
}

// What happens without --port depends on the machine, so the test first looks at the list of
// ports. With a USB port there the log would not refuse, and the test is skipped.
TEST(AppaLog, WithoutAPortItListsThePortsUnlessOneIsUsb) {
    const Finished list = run_log({"--list-ports"});
    ASSERT_EQ(list.status, 0);
    if (list.out.find("  USB") != std::string::npos) {
        GTEST_SKIP() << "this machine has a USB serial port";
    }
    const Finished run = run_log({});
    EXPECT_EQ(run.status, 2);
    // The list goes to the output, the same as with --list-ports, while the reason goes to the
    // error stream.
    EXPECT_EQ(run.out, list.out);
    EXPECT_NE(run.err.find("no USB serial port found: name the meter's port with --port"), std::string::npos)
        << run.err;
}

// The same readings twice, first on a terminal and then through a pipe, as the log chooses its way
// of writing by where its output goes.
TEST(AppaLog, OnATerminalTheLineIsRewrittenInPlaceAndOnAPipeEachReadingHasALine) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--frames", captured, "--delay", "20"});
    Process terminal(APPA_LOG, {"--port", dir.path("meter"), "--count", "3"}, true);
    ASSERT_EQ(terminal.wait(), 0) << terminal.err();
    const std::string shown = terminal.out();
    // On the terminal the readings have no newline between them, so the first one in the output
    // ends the last reading.
    const std::string readings = shown.substr(0, shown.find('\n'));
    // One carriage return for each reading, none for the summary.
    EXPECT_EQ(std::count(readings.begin(), readings.end(), '\r'), 3) << readings;
    // Each line overwrites the one before; a shorter line blanks what is left of a longer one.
    EXPECT_NE(readings.find("\r1.4127 V  DC V  2 V auto  #1"), std::string::npos) << readings;
    EXPECT_NE(readings.find("\r196.27 V  AC V  200 V auto  50.0 Hz  #2"), std::string::npos) << readings;
    // Line #2 has 39 characters and line #3 has 28, so 11 are left over from the longer one. At
    // least 10 blanks must follow.
    EXPECT_NE(readings.find("\r0.0001 V  DC V  2 V auto  #3" + std::string(10, ' ')), std::string::npos)
        << readings;
    // The newline before the summary keeps it from being written over the last reading. There are
    // three functions among the readings, so none is named beside the count.
    EXPECT_NE(shown.find("\n3 readings\n"), std::string::npos) << shown;

    Process pipe(APPA_LOG, {"--port", dir.path("meter"), "--count", "3"});
    ASSERT_EQ(pipe.wait(), 0) << pipe.err();
    // A single carriage return would spoil the output for programs that read it line by line.
    EXPECT_EQ(pipe.out().find('\r'), std::string::npos);
    const auto out = lines(pipe.out());
    ASSERT_GE(out.size(), 3u);
    for (const auto& line : out) {
        EXPECT_NE(line.find("  #"), std::string::npos) << line;
        // Stops after the third line, as the summary follows. Comparing addresses works because
        // line is a reference into out itself.
        if (&line == &out[2]) {
            break;
        }
    }
}

// The help is checked for what scripts rely on: the options, the exit code for a failed file and
// the names of the columns.
TEST(AppaLog, HelpAndVersion) {
    const Finished help = run_log({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 looks only at the start, so the usage line must come first.
    EXPECT_EQ(help.out.rfind("Usage: appa-log [OPTION]...\n", 0), 0u);
    EXPECT_NE(help.out.find("--csv FILE"), std::string::npos);
    EXPECT_NE(help.out.find("--serve [ADDRESS:]PORT"), std::string::npos);
    EXPECT_NE(help.out.find("3 if FILE could not be written"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("sub_value,sub_unit,status,annotation"), std::string::npos) << help.out;
    const Finished version = run_log({"--version"});
    EXPECT_EQ(version.status, 0);
    // regex_match wants the whole output to fit: one line with three numbers and nothing after it.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("appa-log \\d+\\.\\d+\\.\\d+\n"))) << version.out;
}

// The README's plot, made from a simulated run with the gnuplot command the README shows.
TEST(AppaLog, PlotOfASimulatedRun) {
    // The command is taken from the README itself, so the test fails when the README and the
    // file's format no longer agree.
    TempDir dir;
    Meter meter(dir.path("meter"), {"--demo-period", "60", "--delay", "20"});
    const std::string csv = dir.path("readings.csv");
    // 15 s of a demo whose period is 60 s: enough rows for a curve without a long test.
    ASSERT_EQ(run_log({"--port", dir.path("meter"), "--duration", "15", "--csv", csv}).status, 0);
    std::string plot_command;
    for (const std::string& line : lines(read_file(README))) {
        // Four blanks mark a code line in Markdown, and substr(4) takes them off again. If several
        // lines match, the last one is used.
        if (line.rfind("    gnuplot ", 0) == 0) {
            plot_command = line.substr(4);
        }
    }
    ASSERT_NE(plot_command, "") << "no gnuplot command in the README";
    // Removes the plot of an earlier run, which would otherwise pass the size check below even if
    // no new one were made.
    std::filesystem::remove(PLOT);
    // Runs in the test's folder, because the README's command names its files without a path. PLOT
    // should therefore be an absolute path, or mv would look for it from there.
    const std::string command =
        "cd '" + dir.path("") + "' && " + plot_command + " && mv readings.png '" + PLOT + "'";
    // The leading :: is needed: inside appa_log::test a plain test:: would find this namespace and
    // not the global one.
    const Finished plotted = ::test::run_shell(command);
    ASSERT_EQ(plotted.status, 0) << command << "\n" << plotted.err;
    // Only a rough check that an image was drawn, not an empty file; what it shows is for a person
    // to judge.
    EXPECT_GT(std::filesystem::file_size(PLOT), 1000u);
    std::printf("plot: %s\n", PLOT);
}

} // namespace
} // namespace appa_log::test
