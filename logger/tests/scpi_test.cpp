// appa-log --scpi from the outside: simulated meters on pseudo-terminals, appa-log as a process, and
// the clients lab software uses: PyVISA and lxi-tools, and plain sockets for what no proper client sends.
#include "harness.h"
#include "http_client.h"
#include "scpi_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace appa_log::test {
namespace {

using Clock = std::chrono::steady_clock;

// appa-log logging simulated meters (one a list of appa-sim's arguments, named A, B, ... when several)
// into a CSV file, serving the live view and answering SCPI on free ports.
class Instrument {
  public:
    explicit Instrument(const std::vector<std::vector<std::string>>& meters,
                        std::vector<std::string> log_args = {}) {
        csv = dir.path("readings.csv");
        std::vector<std::string> args{"--csv", csv, "--serve", "0", "--scpi", "0"};
        for (std::size_t i = 0; i < meters.size(); ++i) {
            const std::string link = dir.path("meter" + std::to_string(i));
            std::vector<std::string> meter_args = meters[i];
            meter_args.insert(meter_args.end(), {"--delay", "20"});
            this->meters.push_back(std::make_unique<Meter>(link, meter_args));
            const std::string name = meters.size() == 1 ? "" : std::string(1, char('A' + i)) + "=";
            args.insert(args.end(), {"--port", name + link});
        }
        args.insert(args.end(), log_args.begin(), log_args.end());
        log = std::make_unique<Process>(APPA_LOG, args);
        http = served_port(*log, 10s);
        scpi = scpi_port(*log, 10s);
        if (http == 0 || scpi == 0) {
            throw std::runtime_error("appa-log did not say where it serves: " + log->err());
        }
    }

    // Until the live view holds `rounds` rounds.
    void wait_for(std::uint64_t rounds) const {
        const auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            const Response newest = get(http, "/api/reading");
            if (newest.status == 200 && std::stoull(json_value(newest.body, "seq")) >= rounds) {
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    TempDir dir;
    std::vector<std::unique_ptr<Meter>> meters;
    std::unique_ptr<Process> log;
    std::string csv;
    int http = 0;
    int scpi = 0;
};

std::string captures() {
    return std::string(EXAMPLES) + "/captured.txt";
}

// A script for appa-sim that shows `line` at every request.
std::string script(const TempDir& dir, const std::string& name, const std::string& line) {
    const std::string path = dir.path(name + ".txt");
    std::ofstream(path) << line << "\n";
    return path;
}

// One line of an answer on a raw socket, without its LF; "<closed>" when the server closed it,
// "<none>" when nothing came within `limit`.
std::string read_line(int socket, std::chrono::milliseconds limit = 10s) {
    std::string line;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd ready{socket, POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0) {
            continue;
        }
        char c = 0;
        const ssize_t got = recv(socket, &c, 1, 0);
        if (got <= 0) {
            return "<closed>";
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return "<none>";
}

TEST(AppaLogScpi, PyVisaReadsTheMeterAsTheLiveViewShowsIt) {
    Instrument instrument({{"--frames", captures()}});
    instrument.wait_for(2);
    EXPECT_EQ(instrument_faults(instrument.scpi, instrument.http), "");
    instrument.log->signal(SIGINT);
    EXPECT_EQ(instrument.log->wait(), 0);
}

TEST(AppaLogScpi, OverloadHeldValuesWordsAndSilenceAreNoNumbers) {
    // OL above and below zero, a Max value held on the display, a word, and a meter that goes quiet.
    TempDir scripts;
    Instrument instrument({
        {"--script", script(scripts, "ol", "Ohm; 20 MOhm; auto; OL")},
        {"--script", script(scripts, "minus-ol", "DC V; 2 V; auto; -20000")},
        {"--script", script(scripts, "max", "DC V; 20 V; auto; 3195; 3; V; Max")},
        {"--script", script(scripts, "probe", "DC V; 2 V; auto; 0; 4; V; ProbE")},
        {"--script", script(scripts, "quiet", "AC V; 750 V; auto; 2300; 1"), "--silent-after", "2"},
    });
    instrument.wait_for(2);
    const std::vector<std::string> first = visa(instrument.scpi, {
                                                                     "query FETC? (@1:4)",
                                                                     "values READ? (@1,2)",
                                                                     "query STAT:QUES:COND? (@1:4)",
                                                                     "query CONF? (@1:5)",
                                                                     "query UNIT? (@1:5)",
                                                                     "query FETC? (@5)",
                                                                 });
    EXPECT_EQ(first, (std::vector<std::string>{
                         "+9.90000E+37,-9.90000E+37,+9.91000E+37,+9.91000E+37",
                         "9.9e+37 -9.9e+37",
                         "512,512,1024,2048",
                         "\"RES 20000000\",\"VOLT:DC 2\",\"VOLT:DC 20\",\"VOLT:DC 2\",\"VOLT:AC 750\"",
                         "\"Ohm\",\"V\",\"V\",\"V\",\"V\"",
                         "+2.30000E+02",
                     }));

    // The quiet meter: once it has been silent for 1.5 s its rows say so, and SCPI has no number.
    const auto deadline = Clock::now() + patience;
    // The fifth meter's status: after the time, four meters' nine columns, and its seven before it.
    const auto quiet_status = [&] {
        const std::vector<std::vector<std::string>> rows = csv_rows(instrument.csv);
        return rows.empty() ? std::string() : rows.back()[1 + 9 * 4 + 7];
    };
    while (Clock::now() < deadline && quiet_status() != "no answer") {
        std::this_thread::sleep_for(50ms);
    }
    const std::vector<std::string> quiet = visa(instrument.scpi, {
                                                                     "query FETC? (@5)",
                                                                     "query STAT:QUES:COND? (@5)",
                                                                     "query READ? (@5)",
                                                                     "query CONF? (@5)",
                                                                     "query *STB?",
                                                                 });
    EXPECT_EQ(quiet,
              (std::vector<std::string>{"+9.91000E+37", "2048", "+9.91000E+37", "\"VOLT:AC 750\"", "72"}));
    instrument.log->signal(SIGINT);
    EXPECT_EQ(instrument.log->wait(), 0);
}

TEST(AppaLogScpi, TwoMetersAreTwoChannelsOfOneRound) {
    Instrument instrument({{"--frames", captures()}, {"--frames", captures()}});
    instrument.wait_for(2);
    const std::vector<std::string> answers = visa(instrument.scpi, {
                                                                       "query INST:CAT?",
                                                                       "query READ? (@1,2)",
                                                                       "write INST:SEL B",
                                                                       "query INST?;:INST:NSEL?",
                                                                       "write INST:SEL C",
                                                                       "query SYST:ERR?",
                                                                       "query FETC? (@3)",
                                                                       "query SYST:ERR?",
                                                                   });
    ASSERT_EQ(answers.size(), 8u);
    EXPECT_EQ(answers[0], "\"A\",\"B\"");
    EXPECT_EQ(answers[3], "\"B\";2");
    EXPECT_EQ(answers[5], "-224,\"Illegal parameter value;no channel is named C\"");
    EXPECT_EQ(answers[6], "exception VisaIOError"); // no answer to a query that failed: PyVISA's time-out
    EXPECT_EQ(answers[7], "-222,\"Data out of range;no channel 3: there are 2\"");

    // Both values of READ? come from one round: a row of the CSV holds both.
    const std::size_t comma = answers[1].find(',');
    ASSERT_NE(comma, std::string::npos) << answers[1];
    const double a = std::stod(answers[1].substr(0, comma));
    const double b = std::stod(answers[1].substr(comma + 1));
    instrument.log->signal(SIGINT);
    EXPECT_EQ(instrument.log->wait(), 0);
    bool found = false;
    for (const std::vector<std::string>& row : csv_rows(instrument.csv)) {
        // time, then each meter's nine columns from NAME.function: the value is its second.
        found = found ||
                (!row[2].empty() && !row[11].empty() && std::stod(row[2]) == a && std::stod(row[11]) == b);
    }
    EXPECT_TRUE(found) << answers[1];
}

TEST(AppaLogScpi, CalculatedValuesAreChannelsAfterTheMetersAndAlarmsAreAsked) {
    TempDir scripts;
    Instrument instrument(
        {{"--script", script(scripts, "volts", "DC V; 20 V; auto; 12000; 3")},
         {"--script", script(scripts, "amperes", "DC A; 2 A; auto; 5000")}},
        {"--calc", "P=A*B", "--calc", "R=A/(B-B)", "--alarm", "hot=P > 5", "--alarm", "cold=P < 1"});
    instrument.wait_for(3);
    const std::vector<std::string> answers = visa(instrument.scpi, {
                                                                       "query INST:CAT?",
                                                                       "query FETC? (@1:3)",
                                                                       "values READ? (@3)",
                                                                       "query UNIT? (@3);CONF? (@3)",
                                                                       "query FETC? (@4);UNIT? (@1:2)",
                                                                       "query MEAS:VOLT? (@3)",
                                                                       "query ALARm?",
                                                                   });
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "\"A\",\"B\",\"P\",\"R\"",
                           "+1.20000E+01,+5.00000E-01,+6.00000E+00",
                           "6.0",
                           "\"W\";\"CALC A * B\"",
                           "+9.91000E+37;\"V\",\"A\"",
                           "+9.91000E+37",
                           "\"hot\"",
                       }));
    instrument.log->signal(SIGINT);
    EXPECT_EQ(instrument.log->wait(), 0);
}

TEST(AppaLogScpi, LxiToolsAsksForTheIdentity) {
    Instrument instrument({{"--frames", captures()}});
    Process lxi("/usr/bin/lxi", {"scpi", "--address", "127.0.0.1", "--port", std::to_string(instrument.scpi),
                                 "--raw", "*IDN?"});
    EXPECT_EQ(lxi.wait(20s), 0) << lxi.err();
    EXPECT_EQ(lxi.out(), "kelvanto,appa-log,0," KELVANTO_VERSION "\n");
}

TEST(AppaLogScpi, HostileClientsChangeNothingForTheOthersOrTheLog) {
    constexpr std::uint64_t rounds = 40;
    Instrument instrument({{"--frames", captures()}}, {"--count", std::to_string(rounds)});
    instrument.wait_for(1);
    std::vector<int> sockets;
    // A line far over the limit, then a query: the line is refused, the query answered.
    const int long_line = connect_to(instrument.scpi);
    sockets.push_back(long_line);
    ASSERT_TRUE(send_all(long_line, std::string(100 * 1024, 'A') + "\nSYST:ERR?;:SYST:ERR?\n"));
    EXPECT_EQ(read_line(long_line),
              "-363,\"Input buffer overrun;a message over 4096 bytes was dropped\";0,\"No error\"");
    // A line never ended.
    sockets.push_back(connect_to(instrument.scpi));
    ASSERT_TRUE(send_all(sockets.back(), "*IDN?;READ? (@1)"));
    // Random bytes, line ends among them.
    sockets.push_back(connect_to(instrument.scpi));
    std::mt19937 random(23);
    std::string noise(64 * 1024, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random() % 4 == 0 ? '\n' : random() % 256);
    }
    ASSERT_TRUE(send_all(sockets.back(), noise));
    // Quiet ones, up to the seven of them.
    while (sockets.size() < 7) {
        sockets.push_back(connect_to(instrument.scpi));
        ASSERT_TRUE(send_all(sockets.back(), "*OPC?\n"));
        EXPECT_EQ(read_line(sockets.back()), "1");
    }

    // The eighth client is served as if the others were not there.
    EXPECT_EQ(instrument_faults(instrument.scpi, instrument.http), "");
    // Once it has gone, another takes its place; a ninth, while the others have been heard from lately,
    // is told why it cannot get in and closed.
    int eighth = -1;
    for (int attempt = 0; attempt < 50 && eighth < 0; ++attempt) {
        eighth = connect_to(instrument.scpi);
        if (send_all(eighth, "*OPC?\n") && read_line(eighth, 2s) == "1") {
            break;
        }
        close(eighth);
        eighth = -1;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(eighth, 0);
    const int ninth = connect_to(instrument.scpi);
    send_all(ninth, "*IDN?\n");
    EXPECT_EQ(read_line(ninth),
              "appa-log: all 8 SCPI connections are in use by clients heard from in the last 10 s; try again later");
    EXPECT_EQ(read_line(ninth), "<closed>");
    close(ninth);
    EXPECT_EQ(read_line(long_line, 100ms), "<none>"); // still connected, nothing unasked for
    ASSERT_TRUE(send_all(eighth, "*IDN?\n"));
    EXPECT_EQ(read_line(eighth), "kelvanto,appa-log,0," KELVANTO_VERSION);
    close(eighth);

    // The log: every round in the file, each with its reading.
    EXPECT_EQ(instrument.log->wait(), 0) << instrument.log->err();
    const std::vector<std::vector<std::string>> rows = csv_rows(instrument.csv);
    EXPECT_EQ(rows.size(), rounds);
    for (const std::vector<std::string>& row : rows) {
        EXPECT_EQ(row[8], "ok");
    }
    for (const int socket : sockets) {
        close(socket);
    }
}

TEST(AppaLogScpi, APortInUseEndsTheRunBeforeAnyPolling) {
    const int taken = free_port();
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(taken));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    TempDir dir;
    const Meter meter(dir.path("meter"), {"--frames", captures()});
    const Finished run = run_log({"--port", dir.path("meter"), "--scpi", std::to_string(taken)});
    close(holder);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot serve on 127.0.0.1:" + std::to_string(taken)), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");

    const Finished bad = run_log({"--port", dir.path("meter"), "--scpi", "localhost:5025"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--scpi: 'localhost' is not an IP address"), std::string::npos) << bad.err;
}

} // namespace
} // namespace appa_log::test
