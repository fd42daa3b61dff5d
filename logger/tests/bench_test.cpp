// Several meters in one appa-log: real simulators on pseudo-terminals, one round a row.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace appa_log::test {
namespace {

// Where a meter's nine columns start in a row of several meters: after the time.
std::size_t column_of(std::size_t meter, std::size_t field) {
    // Both arguments count from zero: the second meter's status is column 1 + 9 + 7 = 17 of the 19
    // in a row of two meters.
    return 1 + meter * 9 + field;
}
// Offsets in the order of a meter's nine headings: function is 0, value 1, status 7 and annotation
// 8.
constexpr std::size_t value_field = 1;
constexpr std::size_t status_field = 7;

// Seconds since midnight, read by position: 14:05:09.042 in the time column gives 50400 + 300 +
// 9.042 = 50709.042. The date and the zone offset are not read, so two times compare only within
// one day and one offset.
double seconds_of(const std::string& iso) {
    return std::stoi(iso.substr(11, 2)) * 3600.0 + std::stoi(iso.substr(14, 2)) * 60.0 +
           std::stod(iso.substr(17, 6));
}

// The two meters answer after different delays, yet each round must still give one row with one
// time and both values. The scripts fix the counts, so the decimal point shows that the range was
// read: 12003 on 20 V is 12.003, and 5124 on 200 mA is 51.24.
TEST(AppaLogBench, TwoMetersShareEachRowOnOneTimeBase) {
    TempDir dir;
    Meter volts(dir.path("v"),
                {"--script", dir.file("v.script", "DC V; 20 V; auto; 12003\n"), "--delay", "20"});
    Meter amps(dir.path("i"),
               {"--script", dir.file("i.script", "DC mA; 200 mA; auto; 5124; 2\n"), "--delay", "60"});
    const std::string csv = dir.path("bench.csv");
    const Finished run = run_log(
        {"--port", "V=" + dir.path("v"), "--port", "I=" + dir.path("i"), "--count", "6", "--csv", csv});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string text = read_file(csv);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "time,V.function,V.value,V.unit,V.range,V.sub_function,V.sub_value,V.sub_unit,V.status,"
              "V.annotation,I.function,I.value,I.unit,I.range,I.sub_function,I.sub_value,I.sub_unit,I.status,"
              "I.annotation");
    // The header is not among these rows: six rounds, six rows.
    const auto rows = csv_rows(csv);
    ASSERT_EQ(rows.size(), 6u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        // One time and two meters of nine columns. This is an ASSERT because column_of would index
        // past the end of a shorter row.
        ASSERT_EQ(rows[i].size(), 19u);
        EXPECT_EQ(rows[i][column_of(0, value_field)], "12.003");
        EXPECT_EQ(rows[i][column_of(0, status_field)], "ok");
        EXPECT_EQ(rows[i][column_of(1, value_field)], "51.24");
        EXPECT_EQ(rows[i][column_of(1, status_field)], "ok");
        if (i > 0) {
            // The rounds keep the interval: the time is when the requests went out, not when they came back.
            EXPECT_NEAR(seconds_of(rows[i][0]) - seconds_of(rows[i - 1][0]), 0.5, 0.002) << rows[i][0];
        }
    }
    // The terminal line has both, the summary a section for each.
    EXPECT_NE(run.out.find("V 12.003 V  DC V  20 V auto  #1 | I 51.24 mA  DC mA  200 mA auto  #1"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("V: 6 readings (DC V): min 12.003 V"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("I: 6 readings (DC mA): min 51.24 mA"), std::string::npos) << run.out;
}

// One meter is steady, one answers once and then no more, and one goes away in the middle of the
// run. The steady one must be right in every row, whatever becomes of the other two.
TEST(AppaLogBench, AMeterThatFallsSilentOrIsUnpluggedShowsItWhileTheOtherGoesOn) {
    TempDir dir;
    Meter steady(dir.path("a"),
                 {"--script", dir.file("a.script", "DC V; 2 V; auto; 14127\n"), "--delay", "20"});
    Meter quiet(dir.path("b"), {"--silent-after", "1", "--delay", "20"});
    // Held by pointer so that the test can end this simulator while the logger still runs.
    auto lost = std::make_unique<Meter>(dir.path("c"), std::vector<std::string>{"--delay", "20"});
    const std::string csv = dir.path("bench.csv");
    // Started in the background, unlike the runs through run_log, because the test has to act
    // before it ends.
    Process log(APPA_LOG, {"--port", dir.path("a"), "--port", dir.path("b"), "--port", dir.path("c"), "--csv",
                           csv, "--duration", "6"});
    // Four rows are in the file before the third meter goes, so the loss falls inside the run and
    // leaves rounds to show it.
    ASSERT_TRUE(wait_for_rows(csv, 4));
    lost.reset(); // the third meter's cable is pulled
    ASSERT_EQ(log.wait(), 0) << log.err();

    const auto rows = csv_rows(csv);
    // Six seconds at a round each half second make about twelve rows. Fewer than ten stops the
    // test here; the closer bound comes after the columns have been looked at.
    ASSERT_GE(rows.size(), 10u);
    std::set<std::string> quiet_statuses, lost_statuses;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 28u);
        EXPECT_EQ(row[column_of(0, status_field)], "ok");
        EXPECT_EQ(row[column_of(0, value_field)], "1.4127");
        quiet_statuses.insert(row[column_of(1, status_field)]);
        lost_statuses.insert(row[column_of(2, status_field)]);
    }
    // The exact set: one answer gives the ok, and silence may show as nothing but "no answer". The
    // unplugged meter is held to less, as other statuses may come before "port lost".
    EXPECT_EQ(quiet_statuses, (std::set<std::string>{"ok", "no answer"}));
    EXPECT_TRUE(lost_statuses.count("port lost")) << rows.back()[column_of(2, status_field)];
    // Nothing held the rounds back: one every half second, the meters named m1 to m3.
    EXPECT_GE(rows.size(), 11u);
    EXPECT_NE(log.out().find("m1: "), std::string::npos) << log.out();
    EXPECT_NE(log.out().find("m3: "), std::string::npos) << log.out();
}

TEST(AppaLogBench, ASlowAnswerIsReadToItsEnd) {
    TempDir dir;
    // Bytes 30 ms apart: an answer takes 0.57 s, longer than the interval.
    Meter meter(dir.path("meter"), {"--byte-gap", "30", "--delay", "20"});
    const std::string csv = dir.path("slow.csv");
    const Finished run = run_log({"--port", dir.path("meter"), "--count", "4", "--csv", csv});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = csv_rows(csv);
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows) {
        // With one meter the row has the same layout, so 8 is column_of(0, status_field).
        EXPECT_EQ(row[8], "ok");
    }
    // The rows alone would not show an answer given up and asked for again, so the output is
    // searched for it too.
    EXPECT_EQ(run.out.find("cut short"), std::string::npos) << run.out;
}

// Each case is a run that must end by itself, with its exit status and a message naming the
// culprit. Status 2 is for what is wrong in the command line, 1 for a well-formed one whose port
// cannot be opened.
TEST(AppaLogBench, BadMetersAreRefusedWithAMessageThatNamesThem) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--delay", "20"});
    const std::string port = dir.path("meter");
    std::vector<std::string> nine;
    for (int i = 0; i < 9; ++i) {
        // Names and ports all differ, m0 to m8, so that neither a double name nor a shared port
        // can be the reason for the refusal. No simulator is on these ports either: status 2
        // rather than 1 shows that the count is checked before a port is opened.
        nine.insert(nine.end(), {"--port", "m" + std::to_string(i) + "=" + port + std::to_string(i)});
    }
    // In the case of the bare port, the second meter gets the name m2 from its place and so
    // collides with the first, which was given it. The name too long has seventeen letters.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {"two of one name", {"--port", "V=" + port, "--port", "V=/dev/null"}, 2, "two meters are named V"},
        {"two on one port", {"--port", "V=" + port, "--port", "I=" + port}, 2, "V and I are both on " + port},
        {"a bare port named as another",
         {"--port", "m2=" + port, "--port", "/dev/null"},
         2,
         "two meters are named m2"},
        {"an empty name", {"--port", "=" + port}, 2, "'' is no meter name"},
        {"a bad name", {"--port", "V 1=" + port}, 2, "'V 1' is no meter name"},
        {"a name too long", {"--port", "abcdefghijklmnopq=" + port}, 2, "is no meter name"},
        {"no port", {"--port", "V="}, 2, "the meter V needs a port"},
        {"nine meters", nine, 2, "at most 8 meters"},
        {"a port that cannot be opened",
         {"--port", "V=" + port, "--port", "I=" + dir.path("none")},
         1,
         "meter I: " + dir.path("none") + ": no such serial port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = run_log(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

// A file's columns belong to the meters it was begun with, so a run may append only with the same
// names in the same order.
TEST(AppaLogBench, AppendingToAFileOfOtherMetersIsRefused) {
    TempDir dir;
    Meter a(dir.path("a"), {"--delay", "20"});
    Meter b(dir.path("b"), {"--delay", "20"});
    const std::string csv = dir.path("bench.csv");
    const std::vector<std::string> both = {
        "--port",  "V=" + dir.path("a"), "--port", "I=" + dir.path("b"), "--count", "1", "--csv", csv,
        "--append"};
    ASSERT_EQ(run_log(both).status, 0);
    // The first run creates the file although it says --append; the second has the same meters and
    // adds its row under the one header.
    ASSERT_EQ(run_log(both).status, 0);
    EXPECT_EQ(csv_rows(csv).size(), 2u);
    // Taken after the two good runs, to show that a refused run leaves every byte as it was.
    const std::string before = read_file(csv);
    struct Case {
        std::string name;
        std::vector<std::string> ports;
    } cases[] = {
        {"one meter", {"--port", dir.path("a")}},
        {"other names", {"--port", "A=" + dir.path("a"), "--port", "B=" + dir.path("b")}},
        {"another order", {"--port", "I=" + dir.path("a"), "--port", "V=" + dir.path("b")}},
    };
    // The last case has the right names and the right number of columns, but in the other order,
    // which would put one meter's values under the other's headings.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.ports;
        args.insert(args.end(), {"--count", "1", "--csv", csv, "--append"});
        const Finished run = run_log(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("its header is of other meters than this run's (the file: 2 meters, V, I"),
                  std::string::npos)
            << run.err;
    }
    // One comparison after the loop covers all three refusals, as a write by any of them would
    // still show.
    EXPECT_EQ(read_file(csv), before);
}

} // namespace
} // namespace appa_log::test
