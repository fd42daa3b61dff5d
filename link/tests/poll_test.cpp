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

enum class Event {
    none,
    opened,
    asking,
    reading,
    other_generation,
    bad_frame,
    silent,
    port_failed,
    reopen_failed,
    closed
};

struct Row {
    long long at;      // ms
    Event event;       // `none`: only the state at this time is looked at
    LinkState state;   // the state at `at`, after the event
    Step step;         // what the rules say to do next ...
    long long next_at; // ... and when, in ms; ignored for Step::none
};

PollRules::Time ms(long long count) {
    return PollRules::Time{} + std::chrono::milliseconds(count);
}

void apply(PollRules& rules, const Row& row) {
    const PollRules::Time now = ms(row.at);
    switch (row.event) {
    case Event::none:
        break;
    case Event::opened:
        rules.opened(now);
        break;
    case Event::asking:
        rules.asking(now);
        break;
    case Event::reading:
        rules.answered(now, Kind::reading);
        break;
    case Event::other_generation:
        rules.answered(now, Kind::unsupported_meter);
        break;
    case Event::bad_frame:
        rules.answered(now, Kind::bad_checksum);
        break;
    case Event::silent:
        rules.silent(now);
        break;
    case Event::port_failed:
        rules.port_failed(now);
        break;
    case Event::reopen_failed:
        rules.reopen_failed(now);
        break;
    case Event::closed:
        rules.closed();
        break;
    }
}

void play(const std::vector<Row>& rows, PollRules rules = PollRules()) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i + 1) + ", at " + std::to_string(row.at) + " ms");
        apply(rules, row);
        EXPECT_EQ(rules.state(ms(row.at)), row.state);
        EXPECT_EQ(rules.next().step, row.step);
        if (row.step != Step::none) {
            EXPECT_EQ(rules.next().at, ms(row.next_at));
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
        {0, Event::none, closed, Step::none, 0},
        {5000, Event::none, closed, Step::none, 0},
        {100, Event::opened, waiting, Step::ask, 100},
        {100, Event::asking, waiting, Step::ask, 600},
        {120, Event::reading, live, Step::ask, 600},
        {300, Event::closed, closed, Step::none, 0},
        // Once closed, time alone never makes it "no answer".
        {9000, Event::none, closed, Step::none, 0},
    });
}

TEST(PollRules, AnswersKeepTheLinkLiveAtTheCadence) {
    play({
        {0, Event::opened, waiting, Step::ask, 0},
        {0, Event::asking, waiting, Step::ask, 500},
        {20, Event::reading, live, Step::ask, 500},
        {500, Event::asking, live, Step::ask, 1000},
        {520, Event::reading, live, Step::ask, 1000},
        // A request that goes out late keeps the cadence of those before it ...
        {1030, Event::asking, live, Step::ask, 1500},
        {1050, Event::reading, live, Step::ask, 1500},
        // ... and the requests missed while one was later than a whole cadence are not made up: the
        // next is due as soon as this one is done. (The meter was last heard at 1050 ms.)
        {2700, Event::asking, no_answer, Step::ask, 2700},
        {2720, Event::reading, live, Step::ask, 2700},
        {2720, Event::asking, live, Step::ask, 3200},
        // Another generation answering, then this one again.
        {2740, Event::other_generation, unsupported, Step::ask, 3200},
        {3200, Event::asking, unsupported, Step::ask, 3700},
        {3220, Event::reading, live, Step::ask, 3700},
    });
}

TEST(PollRules, SilenceBecomesNoAnswerAtTheLimitSinceTheMeterWasLastHeard) {
    play({
        {0, Event::opened, waiting, Step::ask, 0},
        {0, Event::asking, waiting, Step::ask, 500},
        {20, Event::reading, live, Step::ask, 500},
        {500, Event::asking, live, Step::ask, 1000},
        {1500, Event::silent, live, Step::ask, 1000},
        {1500, Event::asking, live, Step::ask, 1500},
        // Time alone turns it: 1.5 s after the answer at 20 ms, whether or not anyone asks.
        {1519, Event::none, live, Step::ask, 1500},
        {1520, Event::none, no_answer, Step::ask, 1500},
        {2500, Event::silent, no_answer, Step::ask, 1500},
        // A frame that is no answer is not the meter being heard.
        {2510, Event::bad_frame, no_answer, Step::ask, 1500},
        {2520, Event::asking, no_answer, Step::ask, 2520},
        {2540, Event::reading, live, Step::ask, 2520},
        // Another generation falls silent the same way.
        {2600, Event::other_generation, unsupported, Step::ask, 2520},
        {4099, Event::none, unsupported, Step::ask, 2520},
        {4100, Event::none, no_answer, Step::ask, 2520},
    });
}

TEST(PollRules, AMeterThatNeverAnswersIsWaitedForUntilTheLimit) {
    play({
        {1000, Event::opened, waiting, Step::ask, 1000},
        {1000, Event::asking, waiting, Step::ask, 1500},
        {1500, Event::silent, waiting, Step::ask, 1500},
        {1500, Event::asking, waiting, Step::ask, 2000},
        {2000, Event::silent, waiting, Step::ask, 2000},
        {2499, Event::none, waiting, Step::ask, 2000},
        {2500, Event::none, no_answer, Step::ask, 2000},
    });
}

TEST(PollRules, ALostPortIsOpenedAgainEverySecond) {
    play({
        {0, Event::opened, waiting, Step::ask, 0},
        {0, Event::asking, waiting, Step::ask, 500},
        {20, Event::reading, live, Step::ask, 500},
        {500, Event::asking, live, Step::ask, 1000},
        {510, Event::port_failed, port_lost, Step::reopen, 1510},
        // Lost stays lost, however long the meter has not been heard.
        {5000, Event::none, port_lost, Step::reopen, 1510},
        {1510, Event::reopen_failed, port_lost, Step::reopen, 2510},
        {2515, Event::reopen_failed, port_lost, Step::reopen, 3515},
        // Back: asked at once, and waited for a silence limit from the reopening.
        {3520, Event::opened, waiting, Step::ask, 3520},
        {3520, Event::asking, waiting, Step::ask, 4020},
        {5019, Event::none, waiting, Step::ask, 4020},
        {5020, Event::none, no_answer, Step::ask, 4020},
        {5100, Event::reading, live, Step::ask, 4020},
        // An answer can only come over an open port: one reported while lost changes nothing.
        {5200, Event::port_failed, port_lost, Step::reopen, 6200},
        {5300, Event::reading, port_lost, Step::reopen, 6200},
        {5400, Event::closed, closed, Step::none, 0},
    });
}

TEST(PollRules, ASlowerCadenceSpacesTheRequests) {
    play(
        {
            {0, Event::opened, waiting, Step::ask, 0},
            {0, Event::asking, waiting, Step::ask, 2000},
            {20, Event::reading, live, Step::ask, 2000},
            // The silence limit stays, whatever the cadence.
            {1520, Event::none, no_answer, Step::ask, 2000},
            {2000, Event::asking, no_answer, Step::ask, 4000},
            {2020, Event::reading, live, Step::ask, 4000},
            {2030, Event::port_failed, port_lost, Step::reopen, 3030},
        },
        PollRules(std::chrono::milliseconds(2000)));
}

} // namespace
