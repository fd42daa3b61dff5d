// The meter link's request over appa-log's own serial line, against the simulated meter's faults: what
// one ask came to, and what it passed over on the way.
#include "harness.h"
#include "meter_port.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace appa_log::test {
namespace {

using Outcome = appa::Exchange::Outcome;

struct AskCase {
    const char* name;
    std::vector<std::string> faults;
    Outcome outcome;
    bool bad_checksum; // among the frames passed over
    bool cut_short;
};

TEST(Ask, SaysWhatTheRequestCameToAndWhatItPassedOver) {
    const AskCase cases[] = {
        {"a good answer", {}, Outcome::answered, false, false},
        {"an answer with a wrong checksum", {"--bad-checksum", "1"}, Outcome::silent, true, false},
        {"an answer cut short", {"--truncate", "1"}, Outcome::silent, false, true},
        {"an answer behind a false start", {"--restart", "1"}, Outcome::answered, false, false},
        {"another generation", {"--meter", "modern"}, Outcome::answered, false, false},
    };
    for (const AskCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = c.faults;
        args.insert(args.end(), {"--delay", "20"});
        Meter meter(dir.path("meter"), args);
        MeterPort port(dir.path("meter"));
        ASSERT_EQ(port.open(), "");
        appa::AnswerParser parser;
        const appa::Exchange exchange = appa::ask(port.line(), parser, appa::longest_answer_wait);
        EXPECT_EQ(exchange.outcome, c.outcome);
        const bool bad =
            std::any_of(exchange.rejected.begin(), exchange.rejected.end(),
                        [](const appa::Answer& a) { return a.kind == appa::Answer::Kind::bad_checksum; });
        EXPECT_EQ(bad, c.bad_checksum);
        EXPECT_EQ(exchange.cut_short, c.cut_short);
    }
}

// Every second answer is bad: the asks alternate, and each bad one is seen once, by its own ask.
TEST(Ask, EachAskSeesOnlyTheFramesOfItsOwnRequest) {
    TempDir dir;
    Meter meter(dir.path("meter"), {"--bad-checksum", "2", "--delay", "20"});
    MeterPort port(dir.path("meter"));
    ASSERT_EQ(port.open(), "");
    appa::AnswerParser parser;
    for (int ask = 1; ask <= 4; ++ask) {
        SCOPED_TRACE("ask " + std::to_string(ask));
        const appa::Exchange exchange = appa::ask(port.line(), parser, appa::longest_answer_wait);
        EXPECT_EQ(exchange.outcome, ask % 2 == 1 ? Outcome::answered : Outcome::silent);
        EXPECT_EQ(exchange.rejected.size(), ask % 2 == 1 ? 0u : 1u);
    }
}

// A port whose other end has gone fails the ask, and a closed meter never passes for silence.
TEST(Ask, ALostLineIsAPortFailure) {
    TempDir dir;
    auto meter = std::make_unique<Meter>(dir.path("meter"), std::vector<std::string>{"--delay", "20"});
    MeterPort port(dir.path("meter"));
    ASSERT_EQ(port.open(), "");
    appa::AnswerParser parser;
    ASSERT_EQ(appa::ask(port.line(), parser, appa::longest_answer_wait).outcome, Outcome::answered);
    meter.reset();
    EXPECT_EQ(appa::ask(port.line(), parser, appa::longest_answer_wait).outcome, Outcome::port_failed);
}

} // namespace
} // namespace appa_log::test
