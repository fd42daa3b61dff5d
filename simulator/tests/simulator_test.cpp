/*
 * Tests a simulated meter from the outside. Tests that exchange bytes start a Simulator with
 * command-line options, open its terminal through a Client, send requests and compare what comes
 * back with frames built by appa::encode or judged by appa::AnswerParser. Checks of refused
 * options, help and version run the program to its end and look at its exit status and output,
 * while the switch-on test calls Responder directly with made-up times. A request has to go out
 * before an answer is expected, and a timed read that stays empty proves that nothing extra was
 * sent.
 */
#include "harness.h"
#include "options.h"
#include "responder.h"
#include "script.h"

#include "appa/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <termios.h>
#include <thread>

namespace appa_sim::test {
namespace {

using Clock = std::chrono::steady_clock;

// Each call uses a fresh parser, so no bytes carry over from an earlier answer. Only the first
// result is returned, and it is empty when the bytes do not yet make up an answer.
std::optional<appa::Answer> parse(const Bytes& bytes) {
    appa::AnswerParser parser;
    parser.feed(bytes);
    return parser.next();
}

// The size check makes this stricter than parsing alone: a valid reading with stray bytes before
// or after it does not pass.
bool is_reading(const Bytes& bytes) {
    const auto answer = parse(bytes);
    return bytes.size() == appa::answer_size && answer && answer->kind == appa::Answer::Kind::reading;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const auto& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// Expected bytes come from the protocol library's own encoder, so tests can compare whole frames
// instead of single fields. The result is copied into Bytes to be comparable with what a client
// reads.
Bytes frame_of(const appa::Reading& reading) {
    const auto frame = appa::encode(reading);
    return {frame.begin(), frame.end()};
}

// Holds two readings between a comment and a blank line, so a loader that counted either of those
// as a reading would break the expected order of answers.
const std::string script = "# two readings, answered in turn\n"
                           "DC V; 2 V; auto; 14127\n"
                           "\n"
                           "AC V; 200 V; manual; 19627; 2; V; Reading; 500; 1; Hz; Frequency\n";
// These two must stay the same text as the reading lines in the script above, because expected
// frames are parsed from them while the simulator reads the script.
const std::string first_line = "DC V; 2 V; auto; 14127";
const std::string second_line = "AC V; 200 V; manual; 19627; 2; V; Reading; 500; 1; Hz; Frequency";

TEST(Simulator, AnswersEachRequestInTurnAndNothingUnprompted) {
    // Declared before the simulator and so destroyed after it: the directory outlives the process
    // that was given a file in it.
    TempDir dir;
    Simulator simulator({"--script", dir.file("readings", script), "--delay", "10"});
    Client client(simulator.path());
    // Listens before the first request, so a simulator that sent readings of its own accord would
    // fail here.
    EXPECT_TRUE(client.read_for(300ms).empty());
    // Three requests against two readings: the third expects the first reading again, which shows
    // that the script starts over at its end.
    const Bytes expected[] = {frame_of(parse_reading(first_line)), frame_of(parse_reading(second_line)),
                              frame_of(parse_reading(first_line))};
    for (const auto& frame : expected) {
        client.send(request());
        EXPECT_EQ(client.read(appa::answer_size), frame);
    }
    EXPECT_TRUE(client.read_for(300ms).empty());
}

TEST(Simulator, IsSilentForAnythingButACompleteValidRequest) {
    // The first two entries each break one thing. The bytes 55 55 00 00 add up to AA, so AB is a
    // wrong sum; with command 01 they add up to AB, so there the sum is right and only the command
    // is not a known request.
    const std::pair<std::string, Bytes> inputs[] = {
        {"bad checksum", {0x55, 0x55, 0x00, 0x00, 0xAB}},
        {"another command", {0x55, 0x55, 0x01, 0x00, 0xAB}},
        {"a request cut short", {0x55, 0x55, 0x00, 0x00}},
        {"garbage", {0x00, 0x13, 0x55, 0xAA, 0xFF}},
        {"a display record", frame_of(parse_reading(first_line))},
    };
    TempDir dir;
    Simulator simulator({"--script", dir.file("readings", script), "--delay", "10"});
    Client client(simulator.path());
    // One simulator takes all the inputs in turn, so bytes left over from one input would also
    // upset the checks of the next.
    for (const auto& [what, bytes] : inputs) {
        SCOPED_TRACE(what);
        client.send(bytes);
        // The valid request also tests recovery. After the input that was cut short, its first
        // byte 55 lands where the checksum AA was due, and the simulator must still recognise the
        // request that begins with that byte.
        client.send(request());
        // Answers come in order, so an answer to the input would arrive first and fail the check.
        EXPECT_TRUE(is_reading(client.read(appa::answer_size)));
        EXPECT_TRUE(client.read_for(200ms).empty());
    }
}

TEST(Simulator, AnswersARequestSentInPieces) {
    Simulator simulator({"--delay", "0"});
    Client client(simulator.path());
    // The pause between bytes makes it likely that the simulator gets them in separate reads, so
    // it has to keep a partial request until the rest arrives.
    for (std::uint8_t byte : request()) {
        client.send({byte});
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(is_reading(client.read(appa::answer_size)));
    EXPECT_TRUE(client.read_for(200ms).empty());
}

// One fault mode: a label for failure messages, the options that switch it on, and a check that
// talks to a running simulator. The check returns void because the ASSERT macros leave a function
// with a plain return, which ends that check but not the loop over the cases.
struct FaultCase {
    std::string what;
    std::vector<std::string> args;
    std::function<void(Client&)> check;
};

// Ends in 55 55, which runs straight into the start bytes of the answer behind it. The parser sees
// 55 four times in a row and must not settle on the first pair as the start of the frame.
const Bytes garbage{0x00, 0xFF, 0x55, 0x13, 0x55, 0x55};

const FaultCase fault_cases[] = {
    {"bad checksum every 2nd answer",
     {"--bad-checksum", "2"},
     [](Client& client) {
         // With a period of 2, answers 1 and 3 are good and answer 2 is bad. The third request
         // shows that the fault does not stick.
         for (int number = 1; number <= 3; ++number) {
             client.send(request());
             const Bytes answer = client.read(appa::answer_size);
             ASSERT_EQ(answer.size(), appa::answer_size);
             const auto kind = parse(answer)->kind;
             EXPECT_EQ(kind, number == 2 ? appa::Answer::Kind::bad_checksum : appa::Answer::Kind::reading);
         }
     }},
    {"every answer cut after 10 bytes",
     {"--truncate", "1", "--truncate-to", "10"},
     [](Client& client) {
         // The second request must bring the start of the second reading: a cut answer uses up its
         // reading, and its remaining bytes are not sent later.
         for (const auto& line : {first_line, second_line}) {
             const Bytes whole = frame_of(parse_reading(line));
             client.send(request());
             EXPECT_EQ(client.read(10), Bytes(whole.begin(), whole.begin() + 10));
         }
         EXPECT_TRUE(client.read_for(200ms).empty());
     }},
    {"garbage before every answer",
     {"--garbage", "1"},
     [](Client& client) {
         client.send(request());
         const Bytes answer = client.read(garbage.size() + appa::answer_size);
         ASSERT_EQ(answer.size(), garbage.size() + appa::answer_size);
         EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 6), garbage);
         EXPECT_EQ(parse(answer)->reading, parse_reading(first_line));
     }},
    {"a false start before every answer",
     {"--stall", "1"},
     [](Client& client) {
         client.send(request());
         // Read from its second byte, the prefix 55 55 00 40 looks like the head of a frame with
         // 64 data bytes, more than the real answer behind it can fill.
         EXPECT_EQ(client.read(5 + appa::answer_size),
                   join({{0x55, 0x55, 0x55, 0x00, 0x40}, frame_of(parse_reading(first_line))}));
     }},
    {"every 2nd answer after the start of the one before it",
     {"--restart", "2", "--restart-after", "12"},
     [](Client& client) {
         const Bytes first = frame_of(parse_reading(first_line));
         client.send(request());
         EXPECT_EQ(client.read(appa::answer_size), first);
         client.send(request());
         // The 12 leading bytes belong to the first reading, already sent in full, and the whole
         // second reading follows: 12 bytes plus one complete answer from a single request.
         EXPECT_EQ(client.read(12 + appa::answer_size),
                   join({Bytes(first.begin(), first.begin() + 12), frame_of(parse_reading(second_line))}));
         EXPECT_TRUE(client.read_for(200ms).empty());
     }},
    {"every 2nd answer late",
     {"--slow", "2", "--slow-delay", "800"},
     [](Client& client) {
         client.send(request());
         EXPECT_TRUE(is_reading(client.read(appa::answer_size)));
         // Taken before the request is sent, so the measured time can only be longer than the
         // simulator's own delay and the lower bound holds on a slow machine too.
         const auto asked = Clock::now();
         client.send(request());
         EXPECT_TRUE(is_reading(client.read(appa::answer_size)));
         EXPECT_GE(Clock::now() - asked, 800ms);
     }},
    {"answer given byte by byte",
     {"--byte-gap", "20"},
     [](Client& client) {
         const auto asked = Clock::now();
         client.send(request());
         EXPECT_TRUE(is_reading(client.read(appa::answer_size)));
         // Gaps lie between bytes, so an answer of 19 bytes has 18 of them, at least 360 ms in
         // all.
         EXPECT_GE(Clock::now() - asked, 18 * 20ms);
     }},
};

TEST(Simulator, FaultModes) {
    TempDir dir;
    const std::string readings = dir.file("readings", script);
    for (const auto& fault : fault_cases) {
        SCOPED_TRACE(fault.what);
        auto args = fault.args;
        args.insert(args.end(), {"--script", readings, "--delay", "10"});
        // A new simulator for each case starts both the answer count and the script from the
        // beginning, which the checks with "every 2nd" and first_line rely on.
        Simulator simulator(args);
        Client client(simulator.path());
        fault.check(client);
    }
}

TEST(Simulator, StopsAnsweringAndStartsAgain) {
    // The clock starts before the simulator does, so the time measured here is never shorter than
    // the simulator's own. Silence from 1 s on, lasting 3 s, means that no answer after it can
    // come before 4 s.
    const auto started = Clock::now();
    Simulator simulator({"--silent-after", "1", "--silent-for", "3", "--delay", "0"});
    Client client(simulator.path());
    bool silence_seen = false;
    while (Clock::now() - started < 20s) {
        client.send(request());
        const Bytes answer = client.read_for(700ms);
        // An empty read marks the silence, and only an answer after such a read ends the test.
        // Answers from before the silence just lead to another request.
        if (answer.empty()) {
            silence_seen = true;
        } else if (silence_seen) {
            EXPECT_TRUE(is_reading(answer));
            EXPECT_GE(Clock::now() - started, 4s);
            return;
        }
    }
    // Reached only when the 20 s run out; the message tells which of the two changes did not
    // happen.
    ADD_FAILURE() << (silence_seen ? "never answered again" : "never fell silent");
}

// The meter is switched on a while after the first request, wherever that falls in its own time.
TEST(Simulator, SwitchedOnAfterTheFirstRequestAnswersFromThenOn) {
    // Times are passed in as plain numbers, so the test covers 20 s without waiting. The switch-on
    // time counts from the first request: asked first at 5 s, the meter is on at 5 + 3 = 8 s, so
    // 7.9 s gets nothing and 8.0 s gets an answer.
    struct Case {
        const char* name;
        std::vector<double> requests; // seconds since start
        std::vector<bool> answered;
    };
    const Case cases[] = {
        {"asked at once", {0.0, 2.9, 3.0, 3.5}, {false, false, true, true}},
        {"first asked after 5 s", {5.0, 6.0, 7.9, 8.0, 20.0}, {false, false, false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Responder responder(parse_options({"--switch-on-after", "3"}));
        unsigned answers = 0;
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            const auto planned = responder.answer(Seconds(c.requests[i]));
            EXPECT_EQ(planned.has_value(), c.answered[i]) << "request at " << c.requests[i] << " s";
            if (planned) {
                // Requests that went unanswered must not use up numbers, or faults set for every
                // n-th answer would shift.
                EXPECT_EQ(planned->number, ++answers) << "the first answer counts as the first";
            }
        }
    }
}

TEST(Simulator, AnswersAsAnotherGeneration) {
    const std::pair<std::string, std::uint8_t> meters[] = {{"10x", 0x29}, {"modern", 0x34}, {"500", 0x36}};
    for (const auto& [meter, length] : meters) {
        SCOPED_TRACE(meter);
        Simulator simulator({"--meter", meter, "--delay", "0"});
        Client client(simulator.path());
        client.send(request());
        // Five bytes surround the data: two start bytes, command, length and checksum. For 10x
        // that makes 0x29 = 41 data bytes and a frame of 46.
        const auto answer = parse(client.read(length + 5u));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->kind, appa::Answer::Kind::unsupported_meter);
        EXPECT_EQ(answer->length, length);
    }
}

TEST(Simulator, SendsFramesFromAFileAsWritten) {
    TempDir dir;
    const Bytes short_frame{0x55, 0x55, 0x00, 0x0E, 0x01};
    const Bytes wrong_sum{0x55, 0x55, 0x00, 0x00, 0xAB};
    // The file writes one frame with spaces and one without, and both must load. Neither is a
    // valid answer, so getting them back unchanged shows that nothing is completed or corrected on
    // the way out.
    const Simulator simulator(
        {"--frames",
         dir.file("frames", "# a part of a frame, then a wrong sum\n55 55 00 0E 01\n55550000AB\n"), "--delay",
         "0"});
    Client client(simulator.path());
    for (const auto& frame : {short_frame, wrong_sum, short_frame}) {
        client.send(request());
        EXPECT_EQ(client.read(frame.size()), frame);
    }
}

TEST(Simulator, DemoCyclesThroughItsFunctions) {
    Simulator simulator({"--demo-period", "0.2", "--delay", "0"});
    Client client(simulator.path());
    std::set<std::string> seen;
    const auto started = Clock::now();
    // Polls about every 50 ms against a period of 200 ms, so a function is unlikely to be skipped.
    // The loop ends once three different modes were seen, or after 20 s, when the count below
    // fails.
    while (seen.size() < 3 && Clock::now() - started < 20s) {
        client.send(request());
        const Bytes answer = client.read(appa::answer_size);
        ASSERT_TRUE(is_reading(answer));
        const appa::ReadingRecord record = appa::to_record(parse(answer)->reading);
        // The record holds an integer and its number of decimal places: 500 with exponent 1 is
        // 50.0.
        const double value = record.main_value / std::pow(10.0, record.main_exponent);
        if (record.mode == "DC V") {
            EXPECT_NEAR(value, 3.3, 0.3);
            EXPECT_EQ(record.sub_function, "");
        } else if (record.mode == "AC V") {
            EXPECT_NEAR(value, 230, 5);
            EXPECT_EQ(record.sub_function, "Frequency");
            EXPECT_NEAR(record.sub_value / std::pow(10.0, record.sub_exponent), 50, 0.5);
        } else {
            EXPECT_EQ(record.mode, "Ohm");
            EXPECT_EQ(record.main_unit, "kOhm");
            EXPECT_NEAR(value, 4.7, 0.1);
        }
        seen.insert(record.mode);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST(Simulator, KeepsWorkingWhileAClientOpensAndClosesTheTerminal) {
    Simulator simulator({"--delay", "0"});
    // The client is destroyed at the end of each round, so the simulator has to survive its
    // terminal being closed and opened again, round after round.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Client client(simulator.path());
        // Like a serial driver setting 9600 8N1 its own way, and with echo on, which sends every byte
        // the simulator writes back to the simulator.
        termios mode{};
        // The current settings are read first so that only the echo flag changes.
        tcgetattr(client.fd(), &mode);
        mode.c_lflag |= ECHO;
        tcsetattr(client.fd(), TCSANOW, &mode);
        for (int request_number = 0; request_number < 2; ++request_number) {
            client.send(request());
            EXPECT_TRUE(is_reading(client.read(appa::answer_size)));
        }
        // Echoed answers reach the simulator as input. If it took them for requests, more answers
        // would turn up here.
        EXPECT_TRUE(client.read_for(100ms).empty());
    }
}

TEST(Simulator, LinksTheTerminalUntilItEnds) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const std::string link = dir.path("ttyAPPA");
        std::filesystem::create_symlink("/nonexistent", link); // stale, from an earlier run
        Simulator simulator({"--link", link});
        EXPECT_EQ(std::filesystem::read_symlink(link), simulator.path());
        {
            Client client(link);
            client.send(request());
            EXPECT_TRUE(is_reading(client.read(appa::answer_size)));
        }
        EXPECT_EQ(simulator.stop(signal), 0);
        // Looks at the link itself. A check that follows links would also report nothing for a
        // link left behind whose terminal is gone.
        EXPECT_FALSE(std::filesystem::is_symlink(link));
    }
}

TEST(Simulator, RefusesToReplaceAFileWithItsLink) {
    TempDir dir;
    const std::string file = dir.file("precious", "keep me");
    const Finished finished = run_to_end({"--link", file});
    // A link that cannot be made gives status 1, apart from status 2 for options that are refused.
    EXPECT_EQ(finished.status, 1);
    EXPECT_NE(finished.err.find("is not a link"), std::string::npos) << finished.err;
    EXPECT_FALSE(std::filesystem::is_symlink(file));
}

TEST(Simulator, RejectsBadOptionsWithExitCode2) {
    TempDir dir;
    const std::string readings = dir.file("readings", script);
    const std::string bad_script = dir.file("bad", "DC V; 2 V; auto; 1\nDC V; 2 V; auto; lots\n");
    const std::string bad_frames = dir.file("bad.hex", "55 5G\n");
    const std::string empty = dir.file("empty", "# nothing\n\n");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--delay"}, "--delay needs a value"},
        {{"--delay", "soon"}, "--delay: 'soon'"},
        {{"--delay", "-5"}, "--delay: '-5'"},
        {{"--bad-checksum", "0"}, "--bad-checksum: '0'"},
        {{"--meter", "fluke"}, "--meter: 'fluke'"},
        {{"--silent-for", "3"}, "--silent-for needs --silent-after"},
        {{"--script", readings, "--frames", readings}, "only one of"},
        {{"--script", dir.path("missing")}, "cannot be read"},
        {{"--script", empty}, "holds nothing"},
        {{"--script", bad_script, "--link", dir.path("link")}, bad_script + ":2: count 'lots'"},
        {{"--frames", bad_frames}, bad_frames + ":1:"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.front());
        const Finished finished = run_to_end(args);
        EXPECT_EQ(finished.status, 2);
        EXPECT_NE(finished.err.find(message), std::string::npos) << finished.err;
        // Complaints belong on the error stream; standard output must stay empty.
        EXPECT_TRUE(finished.out.empty()) << finished.out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path("link")));
}

TEST(Simulator, HelpDocumentsEveryOption) {
    const Finished finished = run_to_end({"--help"});
    EXPECT_EQ(finished.status, 0);
    for (const char* option :
         {"--link",           "--delay",        "--byte-gap",      "--verbose",     "--demo",
          "--demo-period",    "--script",       "--frames",        "--meter",       "--silent-after",
          "--silent-for",     "--bad-checksum", "--truncate",      "--truncate-to", "--garbage",
          "--stall",          "--restart",      "--restart-after", "--slow",        "--slow-delay",
          "--switch-on-after"}) {
        // The added space keeps a longer option from standing in for a shorter one:
        // "--demo-period" does not count as "--demo".
        EXPECT_NE(finished.out.find(std::string(option) + " "), std::string::npos) << option;
    }
}

// The man page is made from --help and --version: the version line is the name and the number only.
TEST(Simulator, VersionIsItsNameAndNumber) {
    const Finished finished = run_to_end({"--version"});
    EXPECT_EQ(finished.status, 0);
    // regex_match has to cover the whole output, so an extra line or a missing newline fails.
    EXPECT_TRUE(std::regex_match(finished.out, std::regex("appa-sim \\d+\\.\\d+\\.\\d+\n"))) << finished.out;
    EXPECT_TRUE(finished.err.empty()) << finished.err;
}

} // namespace
} // namespace appa_sim::test
