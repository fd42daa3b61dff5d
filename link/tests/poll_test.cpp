// The polling rules on a clock the test owns: each row is one thing that happened at a time in
// milliseconds, and what the rules say right after it.
#include "appa/link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using appa::LinkState;
using appa::PollRules;
using Step = PollRules::Step;
using Kind = appa::Answer::Kind;

enum class Happened {
    none,
    opened,
    due, // the request about to go out was due at this moment of the client's own grid
    asking,
    reading,
    other_generation,
    bad_frame,
    silent,
    port_failed,
    reopen_failed,
    closed
};

struct Moment {
    long long at;      // ms
    Happened event;    // `none`: only the state at this time is looked at
    LinkState state;   // the state at `at`, after the event
    Step step;         // what the rules say to do next ...
    long long next_at; // ... and when, in ms; ignored for Step::none
};

PollRules::Time ms(long long count) {
    return PollRules::Time{} + std::chrono::milliseconds(count);
}

void apply(PollRules& rules, const Moment& moment) {
    const PollRules::Time now = ms(moment.at);
    switch (moment.event) {
    case Happened::none:
        break;
    case Happened::opened:
        rules.opened(now);
        break;
    case Happened::due:
        rules.due_at(now);
        break;
    case Happened::asking:
        rules.asking(now);
        break;
    case Happened::reading:
        rules.answered(now, Kind::reading);
        break;
    case Happened::other_generation:
        rules.answered(now, Kind::unsupported_meter);
        break;
    case Happened::bad_frame:
        rules.answered(now, Kind::bad_checksum);
        break;
    case Happened::silent:
        rules.silent(now);
        break;
    case Happened::port_failed:
        rules.port_failed(now);
        break;
    case Happened::reopen_failed:
        rules.reopen_failed(now);
        break;
    case Happened::closed:
        rules.closed();
        break;
    }
}

void play(const std::vector<Moment>& rows, PollRules rules = PollRules()) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Moment& moment = rows[i];
        SCOPED_TRACE("row " + std::to_string(i + 1) + ", at " + std::to_string(moment.at) + " ms");
        apply(rules, moment);
        EXPECT_EQ(rules.state(ms(moment.at)), moment.state);
        EXPECT_EQ(rules.next().step, moment.step);
        if (moment.step != Step::none) {
            EXPECT_EQ(rules.next().at, ms(moment.next_at));
        }
    }
}

constexpr auto closed = LinkState::closed;
constexpr auto waiting = LinkState::waiting;
constexpr auto live = LinkState::live;
constexpr auto no_answer = LinkState::no_answer;
constexpr auto port_lost = LinkState::port_lost;
constexpr auto unsupported = LinkState::unsupported_meter;

TEST(PollRules, TheNumbersBothClientsKeep) {
    EXPECT_EQ(appa::poll_cadence, std::chrono::milliseconds(500));
    EXPECT_EQ(appa::silence_limit, std::chrono::milliseconds(1500));
    EXPECT_EQ(appa::reopen_interval, std::chrono::milliseconds(1000));
    EXPECT_EQ(appa::longest_answer_wait, std::chrono::milliseconds(1000));
}

TEST(PollRules, ClosedUntilOpenedAndAfterClosing) {
    play({
        {0, Happened::none, closed, Step::none, 0},
        {5000, Happened::none, closed, Step::none, 0},
        {100, Happened::opened, waiting, Step::ask, 100},
        {100, Happened::asking, waiting, Step::ask, 600},
        {120, Happened::reading, live, Step::ask, 600},
        {300, Happened::closed, closed, Step::none, 0},
        // Once closed, time alone never makes it "no answer".
        {9000, Happened::none, closed, Step::none, 0},
    });
}

TEST(PollRules, AnswersKeepTheLinkLiveAtTheCadence) {
    play({
        {0, Happened::opened, waiting, Step::ask, 0},
        {0, Happened::asking, waiting, Step::ask, 500},
        {20, Happened::reading, live, Step::ask, 500},
        {500, Happened::asking, live, Step::ask, 1000},
        {520, Happened::reading, live, Step::ask, 1000},
        // A request that goes out late keeps the cadence of those before it ...
        {1030, Happened::asking, live, Step::ask, 1500},
        {1050, Happened::reading, live, Step::ask, 1500},
        // ... and the requests missed while one was later than a whole cadence are not made up: the
        // next is due as soon as this one is done. (The meter was last heard at 1050 ms.)
        {2700, Happened::asking, no_answer, Step::ask, 2700},
        {2720, Happened::reading, live, Step::ask, 2700},
        {2720, Happened::asking, live, Step::ask, 3200},
        // Another generation answering, then this one again.
        {2740, Happened::other_generation, unsupported, Step::ask, 3200},
        {3200, Happened::asking, unsupported, Step::ask, 3700},
        {3220, Happened::reading, live, Step::ask, 3700},
    });
}

TEST(PollRules, SilenceBecomesNoAnswerAtTheLimitSinceTheMeterWasLastHeard) {
    play({
        {0, Happened::opened, waiting, Step::ask, 0},
        {0, Happened::asking, waiting, Step::ask, 500},
        {20, Happened::reading, live, Step::ask, 500},
        {500, Happened::asking, live, Step::ask, 1000},
        {1500, Happened::silent, live, Step::ask, 1000},
        {1500, Happened::asking, live, Step::ask, 1500},
        // Time alone turns it: 1.5 s after the answer at 20 ms, whether or not anyone asks.
        {1519, Happened::none, live, Step::ask, 1500},
        {1520, Happened::none, no_answer, Step::ask, 1500},
        {2500, Happened::silent, no_answer, Step::ask, 1500},
        // A frame that is no answer is not the meter being heard.
        {2510, Happened::bad_frame, no_answer, Step::ask, 1500},
        {2520, Happened::asking, no_answer, Step::ask, 2520},
        {2540, Happened::reading, live, Step::ask, 2520},
        // Another generation falls silent the same way.
        {2600, Happened::other_generation, unsupported, Step::ask, 2520},
        {4099, Happened::none, unsupported, Step::ask, 2520},
        {4100, Happened::none, no_answer, Step::ask, 2520},
    });
}

TEST(PollRules, AMeterThatNeverAnswersIsWaitedForUntilTheLimit) {
    play({
        {1000, Happened::opened, waiting, Step::ask, 1000},
        {1000, Happened::asking, waiting, Step::ask, 1500},
        {1500, Happened::silent, waiting, Step::ask, 1500},
        {1500, Happened::asking, waiting, Step::ask, 2000},
        {2000, Happened::silent, waiting, Step::ask, 2000},
        {2499, Happened::none, waiting, Step::ask, 2000},
        {2500, Happened::none, no_answer, Step::ask, 2000},
    });
}

TEST(PollRules, ALostPortIsOpenedAgainEverySecond) {
    play({
        {0, Happened::opened, waiting, Step::ask, 0},
        {0, Happened::asking, waiting, Step::ask, 500},
        {20, Happened::reading, live, Step::ask, 500},
        {500, Happened::asking, live, Step::ask, 1000},
        {510, Happened::port_failed, port_lost, Step::reopen, 1510},
        // Lost stays lost, however long the meter has not been heard.
        {5000, Happened::none, port_lost, Step::reopen, 1510},
        {1510, Happened::reopen_failed, port_lost, Step::reopen, 2510},
        {2515, Happened::reopen_failed, port_lost, Step::reopen, 3515},
        // Back: asked at once, and waited for a silence limit from the reopening.
        {3520, Happened::opened, waiting, Step::ask, 3520},
        {3520, Happened::asking, waiting, Step::ask, 4020},
        {5019, Happened::none, waiting, Step::ask, 4020},
        {5020, Happened::none, no_answer, Step::ask, 4020},
        {5100, Happened::reading, live, Step::ask, 4020},
        // An answer can only come over an open port: one reported while lost changes nothing.
        {5200, Happened::port_failed, port_lost, Step::reopen, 6200},
        {5300, Happened::reading, port_lost, Step::reopen, 6200},
        {5400, Happened::closed, closed, Step::none, 0},
    });
}

TEST(PollRules, ASlowerCadenceSpacesTheRequests) {
    play(
        {
            {0, Happened::opened, waiting, Step::ask, 0},
            {0, Happened::asking, waiting, Step::ask, 2000},
            {20, Happened::reading, live, Step::ask, 2000},
            // The silence limit stays, whatever the cadence.
            {1520, Happened::none, no_answer, Step::ask, 2000},
            {2000, Happened::asking, no_answer, Step::ask, 4000},
            {2020, Happened::reading, live, Step::ask, 4000},
            {2030, Happened::port_failed, port_lost, Step::reopen, 3030},
        },
        PollRules(std::chrono::milliseconds(2000)));
}

TEST(PollRules, AClientOnAGridOfItsOwnKeepsTheCadenceOnIt) {
    play({
        {0, Happened::opened, waiting, Step::ask, 0},
        {0, Happened::asking, waiting, Step::ask, 500},
        {20, Happened::reading, live, Step::ask, 500},
        // The moment at 500 passed by; the request goes out a little after the one at 1000, and the
        // next is due a cadence after that moment, not after the late request.
        {1000, Happened::due, live, Step::ask, 1000},
        {1003, Happened::asking, live, Step::ask, 1500},
        {1020, Happened::reading, live, Step::ask, 1500},
        // Opening a lost port is on its own schedule: a due moment does not move it.
        {1030, Happened::port_failed, port_lost, Step::reopen, 2030},
        {1500, Happened::due, port_lost, Step::reopen, 2030},
    });
}

} // namespace
