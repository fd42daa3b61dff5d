// appa-log's calculated values and alarms from the outside: real simulators on pseudo-terminals, the
// CSV file, the live view's answers, standard error and a real --on-alarm command.
#include "harness.h"
#include "http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace appa_log::test {
namespace {

// Splits the CSV's first line at its commas to give the column names. Quotes get no special
// treatment, so a name must not contain a comma. An empty file still yields one empty name, never
// an empty vector.
std::vector<std::string> header_of(const std::string& csv) {
    const std::string text = read_file(csv);
    std::vector<std::string> columns;
    std::string line = text.substr(0, text.find('\n'));
    // Here `at` is the start of a field. The body sets it to the comma and the loop's `++at` steps
    // past that. On the last field `comma` is npos, so the length `comma - at` is huge and substr
    // takes the rest of the line.
    for (std::size_t at = 0;; ++at) {
        const std::size_t comma = line.find(',', at);
        columns.push_back(line.substr(at, comma - at));
        if (comma == std::string::npos) {
            return columns;
        }
        at = comma;
    }
}

// The position of `name`, good for indexing a row of the same file. A name that is not there gives
// header.size(), one past the last valid index.
std::size_t column(const std::vector<std::string>& header, const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
}

// Volts and milliamperes, the current OL every other answer: power is 12.003 V * 0.05124 A.
struct Bench {
    // Declared first because the meters' initialisers below take their paths and scripts from it.
    // Members go in reverse order, so both meters are gone before the folder is.
    TempDir dir;
    Meter volts{dir.path("v"),
                {"--script", dir.file("v.script", "DC V; 20 V; auto; 12003\n"), "--delay", "20"}};
    // Two script lines played in turn: 51.24 mA, which is 0.05124 A, then OL. The product comes to
    // 0.61503 W, which appa-log gives as 0.6150, and the OL rounds have no power at all. One
    // script thus exercises both outcomes.
    Meter amps{dir.path("i"),
               {"--script", dir.file("i.script", "DC mA; 200 mA; auto; 5124; 2\nDC mA; 200 mA; auto; OL\n"),
                "--delay", "20"}};
    std::vector<std::string> ports() {
        return {"--port", "V=" + dir.path("v"), "--port", "I=" + dir.path("i")};
    }
};

// Queries the live view while the run still goes on, then waits for its end and checks the file
// and the console output. The requests have to come before log.wait(), as the server is part of
// that process.
TEST(AppaLogWatch, PowerFromTwoMetersInTheFileTheLineTheJsonAndTheMetrics) {
    Bench bench;
    const std::string csv = bench.dir.path("power.csv");
    std::vector<std::string> args = bench.ports();
    args.insert(args.end(), {"--calc", "P=V*I", "--csv", csv, "--serve", "0", "--count", "8"});
    Process log(APPA_LOG, args);
    // With --serve 0 the port is not known beforehand, so it has to be learned from the running
    // process.
    const int port = served_port(log, patience);
    ASSERT_GT(port, 0) << log.err();
    // The current goes OL every other answer, so three rows hold a round with a power and one
    // without. The since=0 query below looks for both.
    ASSERT_TRUE(wait_for_rows(bench.dir.path("power.csv"), 3));

    // The newest round, whichever of the two kinds it is, and the first ones in full.
    const Response newest = get(port, "/api/reading");
    ASSERT_EQ(newest.status, 200);
    // Cut off right after "value": because what follows depends on which kind of round happens to
    // be the newest.
    EXPECT_NE(newest.body.find(",\"calcs\":{\"P\":{\"meter\":\"P\",\"expression\":\"V * I\",\"value\":"),
              std::string::npos)
        << newest.body;
    const Response readings = get(port, "/api/readings?since=0");
    const std::string with_value =
        "\"calcs\":{\"P\":{\"meter\":\"P\",\"expression\":\"V * I\",\"value\":"
        "\"0.6150\",\"value_base\":0.6150,\"unit\":\"W\",\"base_unit\":\"W\","
        "\"status\":\"ok\"}}";
    const std::string without =
        "\"calcs\":{\"P\":{\"meter\":\"P\",\"expression\":\"V * I\",\"value\":\"\","
        "\"value_base\":null,\"unit\":\"\",\"base_unit\":\"\",\"status\":\"no value: I is "
        "OL\"}}";
    EXPECT_NE(readings.body.find(with_value), std::string::npos) << readings.body;
    EXPECT_NE(readings.body.find(without), std::string::npos) << readings.body;
    const Response config = get(port, "/api/config");
    EXPECT_NE(config.body.find(",\"calcs\":[{\"name\":\"P\",\"expression\":\"V * I\",\"unit\":\"W\"}],"
                               "\"alarms\":[]}"),
              std::string::npos)
        << config.body;
    const Response history = get(port, "/api/history?meter=P");
    ASSERT_EQ(history.status, 200) << history.body;
    // The rounds without a value must stay out of these figures: one of them counted as zero would
    // pull min to 0 and mean below 0.615.
    EXPECT_NE(history.body.find("\"min\":0.615,\"max\":0.615,\"mean\":0.615,\"unit\":\"W\""),
              std::string::npos)
        << history.body;
    const Response metrics = get(port, "/metrics");
    // The newest round may be one without a value; either way, no other series is made of it.
    EXPECT_TRUE(metrics.body.find("appa_watts{meter=\"P\"} 0.6150\n") != std::string::npos ||
                metrics.body.find("appa_watts") == std::string::npos)
        << metrics.body;
    EXPECT_EQ(metrics.body.find("appa_value"), std::string::npos) << metrics.body;
    ASSERT_EQ(log.wait(), 0) << log.err();

    const std::vector<std::string> header = header_of(csv);
    // One column for the time, nine for each of the two meters and three for P: 1 + 2 * 9 + 3 =
    // 22. It is an ASSERT because the iterators taken from end() - 3 below need at least three
    // columns.
    ASSERT_EQ(header.size(), 22u) << read_file(csv);
    EXPECT_EQ(std::vector<std::string>(header.end() - 3, header.end()),
              (std::vector<std::string>{"P.value", "P.unit", "P.status"}));
    // Counts the rows with a power, so that the summary's count can be checked against the file
    // itself. How many of the eight rounds have one depends on where the script stands when the
    // run starts.
    std::size_t with = 0;
    for (const auto& row : csv_rows(csv)) {
        ASSERT_EQ(row.size(), header.size());
        const std::vector<std::string> calc(row.end() - 3, row.end());
        // The current's own status decides what P must be in the same row, so a value carried over
        // from an earlier round would fail here.
        if (row[column(header, "I.status")] == "ok") {
            EXPECT_EQ(calc, (std::vector<std::string>{"0.6150", "W", "ok"}));
            ++with;
        } else {
            EXPECT_EQ(calc, (std::vector<std::string>{"", "", "no value: I is OL"}));
        }
    }
    EXPECT_GT(with, 0u);
    EXPECT_NE(log.out().find(" | P 0.6150 W\n"), std::string::npos) << log.out();
    EXPECT_NE(log.out().find(" | P no value: I is OL\n"), std::string::npos) << log.out();
    EXPECT_NE(log.out().find("P = V * I: " + std::to_string(with) +
                             " values: min 0.6150 W, max 0.6150 W, mean 0.61500 W; none in "),
              std::string::npos)
        << log.out();
}

// 5 V twice, 15 V four times, 5 V four times, again and again.
std::string crossing_script(TempDir& dir) {
    // Four rounds at each level outlast a condition that must hold for 1 s, which takes two
    // rounds. As the script repeats, its last four 5 V lines join the first two, so at most six
    // low answers come in a row.
    std::string script;
    for (const char* volts :
         {"5000", "5000", "15000", "15000", "15000", "15000", "5000", "5000", "5000", "5000"}) {
        script += std::string("DC V; 20 V; auto; ") + volts + "\n";
    }
    return dir.file("crossing.script", script);
}

// Follows one alarm through raise and clear. The live state is asked for as standard error
// announces each change; the event stream, the file and the command's output are examined after
// the run has ended.
TEST(AppaLogWatch, AnAlarmIsRaisedAndClearedInEverySinkAndRunsTheCommand) {
    TempDir dir;
    Meter meter(dir.path("v"), {"--script", crossing_script(dir), "--delay", "20"});
    const std::string csv = dir.path("alarm.csv");
    const std::string told = dir.path("told.txt");
    // The condition's '>' reaches the command in its environment only: spliced into the command line,
    // it would make a file of the shell's output.
    Process log(APPA_LOG, {"--port", "V=" + dir.path("v"), "--alarm", "high=V > 10 for 1s", "--csv", csv,
                           "--serve", "0", "--count", "12", "--on-alarm",
                           "printf '%s|%s|%s|%s|%s\\n' \"$APPA_ALARM\" \"$APPA_ALARM_STATE\" "
                           "\"$APPA_ALARM_CONDITION\" \"$APPA_ALARM_VALUE\" \"$APPA_ALARM_TIME\" >> '" +
                               told + "'"});
    const int port = served_port(log, patience);
    ASSERT_GT(port, 0) << log.err();
    // Opened before the alarm can be raised, since the condition must first hold for 1 s. The
    // stream is left unread during the run, and its events wait in the socket's buffer until the
    // loop below.
    const int events = connect_to(port);
    ASSERT_GE(events, 0);
    ASSERT_TRUE(send_all(events, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));

    // Waiting for the message makes sure the alarm is up before the requests below. It then stays
    // up for about four rounds, from two after the first 15 V to two after the first 5 V, which is
    // the time these requests have.
    ASSERT_TRUE(wait_for_err(log, "alarm high raised")) << log.err();
    const Response raised = get(port, "/metrics");
    EXPECT_NE(raised.body.find("appa_alarm{alarm=\"high\"} 1\n"), std::string::npos) << raised.body;
    EXPECT_NE(raised.body.find("appa_alarms_raised_total{alarm=\"high\"} 1\n"), std::string::npos)
        << raised.body;
    const Response now = get(port, "/api/alarms");
    EXPECT_NE(now.body.find(
                  "[{\"alarm\":\"high\",\"condition\":\"V > 10 for 1s\",\"state\":\"raised\",\"since\":\""),
              std::string::npos)
        << now.body;
    EXPECT_NE(now.body.find("\"value\":\"15.000 V\"}]"), std::string::npos) << now.body;
    ASSERT_TRUE(wait_for_err(log, "alarm high cleared")) << log.err();
    EXPECT_NE(get(port, "/metrics").body.find("appa_alarm{alarm=\"high\"} 0\n"), std::string::npos);
    ASSERT_EQ(log.wait(), 0) << log.err();

    // The events: each change after its round, in order.
    std::string stream;
    for (char buffer[8192];;) {
        // The process has ended, so everything it sent is already here. MSG_DONTWAIT turns an
        // empty buffer into an error instead of a wait, and the loop ends on that as well as on a
        // closed connection.
        const ssize_t got = recv(events, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
            break;
        }
        stream.append(buffer, static_cast<std::size_t>(got));
    }
    close(events);
    // The first alarm event in the stream. The searches below start from it, so the rounds sent
    // before it cannot match.
    const std::size_t up = stream.find("event: alarm\ndata: {\"time\":\"");
    ASSERT_NE(up, std::string::npos) << stream;
    EXPECT_NE(stream.find(
                  "\",\"alarm\":\"high\",\"state\":\"raised\",\"condition\":\"V > 10 for 1s\",\"value\":\"15.000 "
                  "V\"}\n\n",
                  up),
              std::string::npos)
        << stream;
    EXPECT_NE(stream.find("\"state\":\"cleared\",\"condition\":\"V > 10 for 1s\",\"value\":\"5.000 V\"}", up),
              std::string::npos)
        << stream;

    // The file: raised two rounds after the first 15 V (it held for 1 s), cleared two after the first 5 V.
    const std::vector<std::string> header = header_of(csv);
    ASSERT_EQ(header.back(), "alarms");
    const auto rows = csv_rows(csv);
    // One letter for each row in both strings, so that an index is a round and the two can be
    // compared. A run could give LLHHHHLLLLLL and ....RRRR....: high is 2 and the first R is at 4,
    // low is 6 and the next dot is at 8.
    std::string volts, raised_in;
    for (const auto& row : rows) {
        volts += row[2] == "15.000" ? 'H' : 'L';
        // A '?' stands for any other text in the alarms column. It is neither R nor a dot, so it
        // cannot pass for a raised or a cleared round.
        raised_in += row.back() == "high" ? 'R' : (row.back().empty() ? '.' : '?');
    }
    const std::size_t high = volts.find('H');
    ASSERT_NE(high, std::string::npos) << volts;
    const std::size_t low = volts.find('L', high);
    ASSERT_NE(low, std::string::npos) << volts;
    EXPECT_EQ(raised_in.find('R'), high + 2) << volts << "\n" << raised_in;
    EXPECT_EQ(raised_in.find('.', high + 2), low + 2) << volts << "\n" << raised_in;

    // Standard error: a line each, with the time, the name, the condition and the value.
    const std::regex line_form(
        R"(appa-log: \d{4}-\d\d-\d\dT[0-9:.]+[+-]\d\d:\d\d alarm high (raised|cleared): )"
        R"(V > 10 for 1s \((15|5)\.000 V\))");
    std::vector<std::string> changes;
    for (const std::string& line : lines(log.err())) {
        // Standard error has other lines too, such as the one with the server's port, so only
        // those naming the alarm are held to the form.
        if (line.find(" alarm high ") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(line, line_form)) << line;
            changes.push_back(line);
        }
    }
    // Together with the size check on `hook`, this makes hook[0] and hook[1] valid below.
    ASSERT_GE(changes.size(), 2u) << log.err();
    // The command's environment, a line a change, as the standard error told them.
    const std::vector<std::string> hook = lines(read_file(told));
    ASSERT_EQ(hook.size(), changes.size()) << read_file(told);
    // The time is the last field and differs from run to run, so the line is cut at its last '|'
    // and the time is compared separately in the loop.
    EXPECT_EQ(hook[0].substr(0, hook[0].rfind('|')), "high|raised|V > 10 for 1s|15.000 V");
    EXPECT_EQ(hook[1].substr(0, hook[1].rfind('|')), "high|cleared|V > 10 for 1s|5.000 V");
    for (std::size_t i = 0; i < hook.size(); ++i) {
        const std::string time = hook[i].substr(hook[i].rfind('|') + 1);
        // The prefix "appa-log: " is 10 characters long, so the time starts at index 10. The
        // command must have been given the very same text, not a time of its own.
        EXPECT_EQ(changes[i].substr(10, time.size()), time);
    }
    // Had the shell seen the bare condition, "V > 10" would have redirected output into a file
    // named 10 in the working directory.
    EXPECT_FALSE(exists("10"));
    EXPECT_NE(log.out().find("alarm high (V > 10 for 1s): raised "), std::string::npos) << log.out();
}

// A meter that falls silent beside one that goes on: raised once it has had no live value for 1 s, cleared
// once it has had one in every round for as long.
TEST(AppaLogWatch, ASilentMeterRaisesItsAlarmAndClearsItWhenItAnswersAgain) {
    TempDir dir;
    Meter steady(dir.path("v"),
                 {"--script", dir.file("v.script", "DC V; 2 V; auto; 14127\n"), "--delay", "20"});
    // The silence lasts 3 s, well over the 1 s that raises the alarm. The run of 8 s leaves time
    // after it for the answers to return and hold for the 1 s that clears it.
    Meter quiet(dir.path("q"), {"--silent-after", "1.5", "--silent-for", "3", "--delay", "20"});
    const std::string csv = dir.path("silent.csv");
    const Finished run = run_log({"--port", "V=" + dir.path("v"), "--port", "Q=" + dir.path("q"), "--alarm",
                                  "Q silent 1s", "--csv", csv, "--duration", "8"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string told;
    for (const std::string& line : lines(run.err)) {
        if (line.find(" alarm a1 ") != std::string::npos) {
            // Keeps the text from the alarm's name on and drops the time before it. The alarm was
            // given without a name, and a1 is what appa-log calls it.
            told += line.substr(line.find(" alarm a1 ")) + "\n";
        }
    }
    EXPECT_EQ(told.substr(0, told.find('\n') + 1), " alarm a1 raised: Q silent 1s (no value: Q is silent)\n")
        << run.err;
    // The match must begin right after the first line break, so the clearing is the second change
    // with nothing in between. The text stops at the bracket because the value that comes back is
    // not fixed by this test.
    EXPECT_EQ(told.find(" alarm a1 cleared: Q silent 1s ("), told.find('\n') + 1) << run.err;
    const std::vector<std::string> header = header_of(csv);
    const std::size_t q_status = column(header, "Q.status");
    // column() gives header.size() for a missing name, which would index past the end of each row
    // below.
    ASSERT_LT(q_status, header.size());
    std::string statuses, raised;
    for (const auto& row : csv_rows(csv)) {
        statuses += row[q_status] == "ok" ? 'o' : '-';
        raised += row.back() == "a1" ? 'R' : '.';
    }
    // Raised within the silence, cleared after it, and the other meter's rows went on all the while.
    const std::size_t first_raised = raised.find('R');
    ASSERT_NE(first_raised, std::string::npos) << statuses << "\n" << raised;
    EXPECT_EQ(statuses[first_raised], '-') << statuses << "\n" << raised;
    EXPECT_EQ(raised.back(), '.') << statuses << "\n" << raised;
    EXPECT_EQ(statuses.back(), 'o') << statuses << "\n" << raised;
}

// The condition has no "for", so the first round at 15 V raises the alarm and ends the run long
// before its 30 rounds.
TEST(AppaLogWatch, StopOnAlarmEndsTheRunAfterTheSummaryWithExitFour) {
    TempDir dir;
    Meter meter(dir.path("v"), {"--script", crossing_script(dir), "--delay", "20"});
    const std::string csv = dir.path("stop.csv");
    const Finished run = run_log(
        {"--port", dir.path("v"), "--alarm", "m1 > 10", "--stop-on-alarm", "--csv", csv, "--count", "30"});
    EXPECT_EQ(run.status, 4) << run.err;
    const auto rows = csv_rows(csv);
    ASSERT_FALSE(rows.empty());
    // The round that raised it is the last, and whole in the file.
    EXPECT_EQ(rows.back()[2], "15.000");
    EXPECT_EQ(rows.back().back(), "a1");
    // At most six 5 V answers come in a row, so the seventh round at the latest is at 15 V. Ten
    // rows or more would mean that the run went on after the alarm.
    EXPECT_LT(rows.size(), 10u);
    // The summary must count the round that stopped the run, just as the file does.
    EXPECT_NE(run.out.find(std::to_string(rows.size()) + " readings"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("alarm a1 (m1 > 10): raised 1 time, raised at the end\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("alarm a1 raised: m1 > 10 (15.000 V)"), std::string::npos) << run.err;
}

// Each case adds its options to the same two meters and must end with exit status 2, the expected
// words on standard error and no summary.
TEST(AppaLogWatch, BadExpressionsAndASumOfTwoUnitsAreRefusedWithWhereAndWhy) {
    Bench bench;
    std::vector<std::string> nine_calcs, seventeen_alarms;
    // c0 to c8 are nine values and V > 0 to V > 16 are seventeen alarms, each one more than the
    // limit. Every single one is valid, so only their number can be refused.
    for (int i = 0; i < 9; ++i) {
        nine_calcs.insert(nine_calcs.end(),
                          {"--calc", std::string("c").append(std::to_string(i)).append("=V")});
    }
    for (int i = 0; i < 17; ++i) {
        seventeen_alarms.insert(seventeen_alarms.end(), {"--alarm", "V > " + std::to_string(i)});
    }
    struct Case {
        std::string name;
        std::vector<std::string> args;
        // Searched for as a part of standard error, so a case may give only the start of its
        // message. The caret line has two blanks of indent and then one for each character before
        // the place: character 5 of "P=V*" is six blanks and the caret.
        std::string said; // the message, then the text and a caret under the place
    } cases[] = {
        {"an operator without its value",
         {"--calc", "P=V*"},
         "appa-log: --calc P=V*: expected a value after '*' at character 5\n  P=V*\n      ^\n"},
        {"an unknown name",
         {"--calc", "P=V*X"},
         "appa-log: --calc P=V*X: unknown name 'X' (meters: V, I) at character 5\n  P=V*X\n      ^\n"},
        {"a calculated value used before it is made",
         {"--calc", "A=B*2", "--calc", "B=V*2"},
         "appa-log: --calc A=B*2: 'B' is a calculated value made after this one"},
        {"a condition without its number",
         {"--alarm", "V >"},
         "appa-log: --alarm V >: expected a number after '>'"},
        {"nine calculated values", nine_calcs, "at most 8"},
        {"seventeen alarms", seventeen_alarms, "at most 16"},
        {"a command without an alarm", {"--on-alarm", "true"}, "appa-log: --on-alarm needs an --alarm\n"},
        {"a stop without an alarm", {"--stop-on-alarm"}, "appa-log: --stop-on-alarm needs an --alarm\n"},
        // Known from the meters' units, once each is live.
        {"a sum of volts and amperes",
         {"--calc", "S=V+I"},
         "appa-log: --calc S=V+I: cannot add A to V at character 4\n  S=V+I\n     ^\n  in the units of the "
         "first "
         "round ("},
        {"a sum in an alarm",
         {"--calc", "P=V*I", "--alarm", "P + V > 1"},
         "appa-log: --alarm P + V > 1: cannot add V to W at character 3\n"},
        // A bound's unit: a word that is none, and one that is not the expression's, with a caret under it.
        {"a bound in no unit",
         {"--alarm", "V > 12.5Vx"},
         "appa-log: --alarm V > 12.5Vx: 'Vx' is no unit of the bound"},
        {"a bound in another unit than its expression's",
         {"--alarm", "I > 12.5V"},
         "appa-log: --alarm I > 12.5V: the bound is in V, the expression in A at character 9\n  I > 12.5V\n"
         "          ^\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = bench.ports();
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A sum of two units is found out only from the meters' readings, so the run has to be
        // able to start. The count ends it soon if nothing is refused.
        args.insert(args.end(), {"--count", "4"});
        const Finished run = run_log(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // The summary has the word "readings", so its absence shows that the run was given up and
        // not merely ended with another status.
        EXPECT_EQ(run.out.find("readings"), std::string::npos) << run.out;
    }
}

TEST(AppaLogWatch, AppendingNeedsTheSameCalculatedValuesAndAlarms) {
    Bench bench;
    const std::string csv = bench.dir.path("bench.csv");
    // Logs one round into the same file with --append, with `watch` as the only difference between
    // runs.
    const auto run_with = [&](std::vector<std::string> watch) {
        std::vector<std::string> args = bench.ports();
        args.insert(args.end(), {"--count", "1", "--csv", csv, "--append"});
        args.insert(args.end(), watch.begin(), watch.end());
        return run_log(args);
    };
    // The first call makes the file, since --append does not need one to exist. The second must
    // accept it, and the two rows counted below show that it added to the file and did not start
    // it again.
    ASSERT_EQ(run_with({"--calc", "P=V*I", "--alarm", "P > 1"}).status, 0);
    ASSERT_EQ(run_with({"--calc", "P=V*I", "--alarm", "P > 1"}).status, 0);
    EXPECT_EQ(csv_rows(csv).size(), 2u);
    const std::string before = read_file(csv);
    // No columns after the meters', the alarms column missing, and the right number of columns
    // under another name: the last would slip through a check that only counted them. The first
    // entry spells out the vector's type, which the bare lists after it take on.
    for (const auto& watch :
         {std::vector<std::string>{}, {"--calc", "P=V*I"}, {"--calc", "R=V/I", "--alarm", "R > 1"}}) {
        const Finished run = run_with(watch);
        EXPECT_EQ(run.status, 2);
        // Ends at "this run: " because the rest differs for each of the three cases, while the
        // file's own columns stay the same.
        EXPECT_NE(run.err.find("its columns after the meters' are other than this run's (the file: "
                               "P.value,P.unit,P.status,alarms; this run: "),
                  std::string::npos)
            << run.err;
    }
    // Compared as a whole after all three refusals, so neither a row nor a second header may have
    // been written before the check.
    EXPECT_EQ(read_file(csv), before);
}

} // namespace
} // namespace appa_log::test
