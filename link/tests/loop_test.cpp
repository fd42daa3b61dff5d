// The one polling loop on a clock and a port the test owns: the meter's bytes arrive at times in
// milliseconds after each request, and each test reads when the requests went out and what came of them.
#include "appa/link.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using appa::LinkState;
using appa::Turn;
using Outcome = appa::Exchange::Outcome;
using std::chrono::milliseconds;
using Time = appa::PollRules::Time;

Time ms(long long count) {
    return Time{} + milliseconds(count);
}
long long in_ms(Time time) {
    return std::chrono::duration_cast<milliseconds>(time - Time{}).count();
}

// One whole valid frame from the library's own encoder, 19 bytes long, which every answering reply
// sends.
const std::vector<std::uint8_t> answer = [] {
    appa::Reading reading{1, 1, 0, 0, false, {14127, 4, 0x01, 0x01}, {0, 0, 0x00, 0x00}};
    const auto frame = appa::encode(reading);
    return std::vector<std::uint8_t>(frame.begin(), frame.end());
}();

// How the meter meets one request.
struct Reply {
    // With port_gone the write itself fails, so the exchange ends before any read.
    enum class Kind { answer, silence, port_gone } kind = Kind::answer;
    long long first_byte_ms = 20; // after the request
    long long byte_gap_ms = 0;    // between the answer's bytes; 0: all at once
};

// Plays the link's owner, its port and its clock at once. Time moves only when the loop waits for
// a step or a read waits for bytes, so the tests take no real time and their moments are exact.
// Each request takes one reply from the script and queues its bytes with their arrival times, and
// reads hand them out as the clock reaches them.
class ScriptedMeter final : public appa::LinkSide {
  public:
    explicit ScriptedMeter(std::deque<Reply> replies) : replies_(std::move(replies)) {}

    std::vector<long long> requests; // when each went out, in ms
    std::vector<long long> reopens;  // when the port was tried again, in ms
    std::deque<bool> reopen_results; // true: the port is back; empty: it is
    long long now_ms = 0;

    Time now() override { return ms(now_ms); }
    bool wait_until(Time at) override {
        // The clock never runs back: a step due at 500 ms but reached at 550 is taken at 550.
        now_ms = std::max(now_ms, in_ms(at));
        return true;
    }
    appa::BytePort& port() override { return port_; }
    bool reopen() override {
        reopens.push_back(now_ms);
        const bool back = reopen_results.empty() || reopen_results.front();
        if (!reopen_results.empty()) {
            reopen_results.pop_front();
        }
        return back;
    }
    // Nothing to release: the next request empties the queue anyway.
    void close() override {}

  private:
    struct Port final : appa::BytePort {
        ScriptedMeter& meter;
        explicit Port(ScriptedMeter& owner) : meter(owner) {}
        Result write(std::span<const std::uint8_t>) override { return meter.request(); }
        Result read(std::span<std::uint8_t> into, milliseconds wait, std::size_t& got) override {
            return meter.deliver(into, wait, got);
        }
    };

    appa::BytePort::Result request() {
        // Noted before the outcome is known, so a request the port refuses is listed too.
        requests.push_back(now_ms);
        // Drops unread bytes as the port's contract asks; the tail of a cut-short answer must not
        // reach the next exchange.
        pending_.clear();
        // When the script has run out, the meter answers whole after 20 ms, so an empty script is
        // a healthy meter.
        const Reply reply = replies_.empty() ? Reply{} : replies_.front();
        if (!replies_.empty()) {
            replies_.pop_front();
        }
        if (reply.kind == Reply::Kind::port_gone) {
            return appa::BytePort::Result::failed;
        }
        if (reply.kind == Reply::Kind::answer) {
            for (std::size_t i = 0; i < answer.size(); ++i) {
                // With the first byte after 10 ms and gaps of 30, byte 18, the last, arrives 10 +
                // 18 * 30 = 550 ms after the request.
                const long long at =
                    now_ms + reply.first_byte_ms +
                    (reply.byte_gap_ms == 0 ? 0 : static_cast<long long>(i) * reply.byte_gap_ms);
                pending_.push_back({at, answer[i]});
            }
        }
        return appa::BytePort::Result::done;
    }

    appa::BytePort::Result deliver(std::span<std::uint8_t> into, milliseconds wait, std::size_t& got) {
        got = 0;
        // Nothing due within the wait: the whole wait is spent and got stays 0. This is what
        // carries the clock to the deadline in ask and so ends its loop.
        if (pending_.empty() || pending_.front().at > now_ms + wait.count()) {
            now_ms += wait.count();
            return appa::BytePort::Result::done;
        }
        // Jumps to the first byte's arrival rather than to the end of the wait. Bytes with a gap
        // between them therefore come one a read, and an answer without gaps comes in a single
        // read.
        now_ms = std::max(now_ms, pending_.front().at);
        while (!pending_.empty() && pending_.front().at <= now_ms && got < into.size()) {
            into[got++] = pending_.front().byte;
            pending_.pop_front();
        }
        return appa::BytePort::Result::done;
    }

    struct Timed {
        long long at;
        std::uint8_t byte;
    };
    std::deque<Reply> replies_;
    std::deque<Timed> pending_;
    Port port_{*this};
};

struct Played {
    std::vector<Turn> turns;
    appa::PollRules rules;
};

// Opens the link at the meter's present time, which makes the first request due at once, then
// takes up to the given number of turns. A stopped turn ends the run and is kept as the last one.
Played play(ScriptedMeter& meter, std::size_t turns, milliseconds cadence = appa::poll_cadence,
            Time end = Time::max()) {
    Played run{{}, appa::PollRules(cadence)};
    run.rules.opened(meter.now());
    appa::LinkLoop loop(meter, run.rules);
    for (std::size_t i = 0; i < turns; ++i) {
        run.turns.push_back(loop.turn(end));
        if (run.turns.back().kind == Turn::Kind::stopped) {
            break;
        }
    }
    return run;
}

TEST(LinkLoop, AMeterThatAnswersIsAskedAtTheCadence) {
    ScriptedMeter meter({});
    const Played run = play(meter, 4);
    EXPECT_EQ(meter.requests, (std::vector<long long>{0, 500, 1000, 1500}));
    for (const Turn& turn : run.turns) {
        EXPECT_EQ(turn.kind, Turn::Kind::asked);
        EXPECT_EQ(turn.exchange.outcome, Outcome::answered);
        // The exchange ends when the answer is complete, not when its wait is over.
        EXPECT_EQ(in_ms(turn.done) - in_ms(turn.at), 20);
    }
    EXPECT_EQ(run.rules.state(meter.now()), LinkState::live);
}

TEST(LinkLoop, SilenceIsWaitedForUntilTheNextRequestIsDue) {
    // Each silent request waits the full 500 ms until the next is due, so the clock stands at 1500
    // when the fourth goes out.
    ScriptedMeter meter({{Reply::Kind::silence}, {Reply::Kind::silence}, {Reply::Kind::silence}, {}});
    const Played run = play(meter, 4);
    EXPECT_EQ(meter.requests, (std::vector<long long>{0, 500, 1000, 1500}));
    EXPECT_EQ(run.turns[2].exchange.outcome, Outcome::silent);
    // Not one byte came, so no frame was left unfinished.
    EXPECT_FALSE(run.turns[2].exchange.cut_short);
    EXPECT_EQ(run.turns[3].exchange.outcome, Outcome::answered);
}

TEST(LinkLoop, AnAnswerStillArrivingWhenTheNextRequestIsDueIsReadToItsEnd) {
    // 19 bytes 30 ms apart: the last arrives 560 ms after the first, past the 500 ms cadence.
    const Reply slow{Reply::Kind::answer, 10, 30};
    ScriptedMeter meter({slow, slow, slow});
    const Played run = play(meter, 3);
    for (const Turn& turn : run.turns) {
        EXPECT_EQ(turn.exchange.outcome, Outcome::answered);
        EXPECT_FALSE(turn.exchange.cut_short);
    }
    // Each request waits for the answer before it; the next goes out as soon as that one is read.
    EXPECT_EQ(meter.requests, (std::vector<long long>{0, 550, 1100}));
}

TEST(LinkLoop, AnAnswerLongerThanTheLongestWaitIsCutShort) {
    // 19 bytes 60 ms apart take 1080 ms.
    ScriptedMeter meter({{Reply::Kind::answer, 0, 60}, {}});
    const Played run = play(meter, 2);
    EXPECT_EQ(run.turns[0].exchange.outcome, Outcome::silent);
    EXPECT_TRUE(run.turns[0].exchange.cut_short);
    // Byte 16 comes at 960 ms and byte 17 would come at 1020, so the longest wait runs out inside
    // the frame.
    EXPECT_EQ(in_ms(run.turns[0].done), 1000);
    // The request due at 500 was held back by the answer under way and goes out as soon as that is
    // given up.
    EXPECT_EQ(meter.requests, (std::vector<long long>{0, 1000}));
    EXPECT_EQ(run.turns[1].exchange.outcome, Outcome::answered);
}

TEST(LinkLoop, ALostPortIsTriedEverySecondAndAskedAtOnceWhenBack) {
    ScriptedMeter meter({{}, {Reply::Kind::port_gone}, {}});
    // One result for each try; the first two leave the port lost.
    meter.reopen_results = {false, false, true};
    const Played run = play(meter, 6);
    ASSERT_EQ(run.turns.size(), 6u);
    EXPECT_EQ(run.turns[1].exchange.outcome, Outcome::port_failed);
    EXPECT_EQ(run.turns[2].kind, Turn::Kind::reopen_failed);
    EXPECT_EQ(run.turns[3].kind, Turn::Kind::reopen_failed);
    EXPECT_EQ(run.turns[4].kind, Turn::Kind::reopened);
    // The port fails at 500, and each try comes 1000 ms after the failure before it.
    EXPECT_EQ(meter.reopens, (std::vector<long long>{1500, 2500, 3500}));
    // The request at 3500 shares its moment with the successful reopening: opening makes a request
    // due at once.
    EXPECT_EQ(meter.requests, (std::vector<long long>{0, 500, 3500}));
    EXPECT_EQ(run.turns[5].exchange.outcome, Outcome::answered);
    EXPECT_EQ(run.rules.state(meter.now()), LinkState::live);
}

TEST(LinkLoop, NothingBeginsOrWaitsPastTheEnd) {
    ScriptedMeter meter({{}, {Reply::Kind::silence}, {}});
    // The second request goes out at 500 with 200 ms left, less than the cadence. The next would
    // be due at 1000, past the end, so the third turn stops without a request and the run ends
    // short of its five turns.
    const Played run = play(meter, 5, appa::poll_cadence, ms(700));
    ASSERT_EQ(run.turns.size(), 3u);
    EXPECT_EQ(meter.requests, (std::vector<long long>{0, 500}));
    // The silent request waits only until the end.
    EXPECT_EQ(in_ms(run.turns[1].done), 700);
    EXPECT_EQ(run.turns[2].kind, Turn::Kind::stopped);
}

} // namespace
