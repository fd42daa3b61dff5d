// The recorder's rules along timelines of rounds, one a second: where the condition holds, which rounds
// reach the file under which recording's number, and in which round a recording is told to start and
// to be over.
#include "recorder.h"

#include <gtest/gtest.h>

#include <string>

namespace appa_log {
namespace {

using std::chrono::milliseconds;
using Time = RecorderRules::Time;

// A thousand hours past the clock's epoch, so that counting `before` back from the first round
// still gives a time after the epoch.
const Time start = Time() + std::chrono::hours(1000);

// The index counts from 0 while the rules number rounds from 1: round number 1 is at second 0.
Time at_second(std::size_t i) {
    return start + std::chrono::seconds(i);
}

// Both strings are as long as the timeline that was played, so a column is the same round in
// `holds`, `file` and `told`.
struct Played {
    std::string file; // a character a round: its recording's number, '.' when it was not written
    std::string told; // a character a round: 'S' a recording started, 'E' one is over, 'B' both
    std::uint64_t finished = 0;
};

// Each character of `holds` a round ('#' the condition holds), then the end of the run.
Played play(RecorderRules& rules, const std::string& holds) {
    // The places of `file` start as dots because a later step can still fill them: a recording
    // that starts takes in rounds that have already gone by.
    Played played{std::string(holds.size(), '.'), std::string(holds.size(), '.'), 0};
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < holds.size(); ++i) {
        // Numbers start at 1, which leaves 0 free in `first` to say that the step writes nothing.
        const RecorderRules::Step step = rules.step(at_second(i), i + 1, holds[i] == '#');
        // `last` is the round just given, checked before `first` is looked at, so it holds for
        // steps that write nothing too.
        EXPECT_EQ(step.last, i + 1);
        if (step.first != 0) {
            // A step's range may leave a gap after the last one written but may not overlap it.
            // With `written` at 9, a `first` of 10 or more passes and 9 fails.
            EXPECT_GT(step.first, written) << "round " << i << ": a round written twice, or out of order";
            // In the first timeline below, the dip at second 6 gives the range 4 to 7, which fills
            // places 3 to 6 in one step. The number becomes a single digit, so a timeline must
            // stay below ten recordings.
            for (std::uint64_t round = step.first; round <= step.last; ++round) {
                played.file[round - 1] = static_cast<char>('0' + step.recording);
            }
            written = step.last;
        }
        // One step can end a recording and start the next, as without `before` and `after`, where
        // the round at second 5 does both and is told as 'B'.
        if (step.started || step.ended != 0) {
            played.told[i] = step.started && step.ended != 0 ? 'B' : step.started ? 'S' : 'E';
        }
        // When a step starts a recording, the number it writes under is the newest one made, not
        // that of the recording that ended in the same step.
        if (step.started) {
            EXPECT_EQ(step.recording, rules.made());
        }
    }
    // Called after the last round, this closes a recording still open and gives its number, or 0
    // when there was none to close.
    played.finished = rules.finish();
    return played;
}

// The three strings of a case are read by column. In the first, the condition stops holding at
// second 9, so the recording ends at 9 + 2 = 11; it is told to be over at 14, since a stretch that
// starts at 15 reaches back only to 12. The joining cases sit on either side of that bound: with
// an end at 8, a dip at 11 reaches back to 8 and joins, one at 12 reaches back to 9 and does not.
TEST(RecorderRules, TimelinesOfRoundsOneASecond) {
    const struct {
        const char* what;
        long before, after, held_for; // in seconds
        std::string holds;
        std::string file;
        std::string told;
        std::uint64_t finished;
    } cases[] = {
        {"one dip: from `before` ahead of its start to `after` past its end, over once none can join",
         3, 2, 0,
         "......###..........",
         "...111111111.......",
         "......S.......E....", 0},
        {"a dip in the first rounds: the recording starts with the run",
         3, 2, 0,
         "#..........",
         "1111.......",
         "S.....E....", 0},
        {"two dips close together are one recording",
         3, 2, 0,
         "....##...##.........",
         ".1111111111111......",
         "....S...........E...", 0},
        {"a dip whose `before` reaches back into the last one's end joins it, rounds left out written late",
         3, 2, 0,
         "....##.....##.........",
         ".111111111111111......",
         "....S.............E...", 0},
        {"a dip whose `before` reaches back only to the round after the last one's end: two recordings",
         3, 2, 0,
         "....##......##.........",
         ".1111111122222222......",
         "....S......ES......E...", 0},
        {"for 2s: started once held for 2 s, with `before` counted from the moment it began to hold",
         3, 2, 2,
         "........#####..........",
         ".....11111111111.......",
         "..........S.......E....", 0},
        {"for 2s: a stretch shorter than that records nothing",
         3, 2, 2,
         "...##......#.....",
         ".................",
         ".................", 0},
        {"for 2s: a short stretch across the end neither extends the recording nor is written past it",
         3, 2, 2,
         "..####..##...........",
         "111111111............",
         "....S......E.........", 0},
        {"for 2s: a stretch that starts before the end is over and reaches its duration joins",
         3, 2, 2,
         "..###....###..........",
         "111111111111111.......",
         "....S............E....", 0},
        {"the run ends while recording: that recording is over at its last round",
         3, 2, 0,
         "........####",
         ".....1111111",
         "........S...", 1},
        {"the run ends past a recording's end, before it was over: over with what it holds",
         3, 2, 0,
         ".....#....",
         "..1111111.",
         ".....S....", 1},
        {"without `before` and `after`: each stretch and the round that ends it, a recording each",
         0, 0, 0,
         "..##.#..###..",
         "..11122.3333.",
         "..S..B.ES...E", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The order is before, after, held_for, as in the table, whose seconds become milliseconds
        // here.
        RecorderRules rules({milliseconds(c.before * 1000), milliseconds(c.after * 1000),
                             milliseconds(c.held_for * 1000)});
        const Played played = play(rules, c.holds);
        EXPECT_EQ(played.file, c.file);
        EXPECT_EQ(played.told, c.told);
        EXPECT_EQ(played.finished, c.finished);
        // The written rounds are counted from the string that play() filled, so that the rules'
        // own total is checked against the ranges they handed out.
        std::uint64_t rounds = 0;
        for (char round : played.file) {
            rounds += round != '.' ? 1 : 0;
        }
        EXPECT_EQ(rules.rounds(), rounds);
        // play() has already finished the run, so no recording may be left open, whether it ended
        // in a step or at the finish.
        EXPECT_EQ(rules.current(), nullptr);
    }
}

// Here the recording itself is looked at after each round. The timeline is 17 rounds long, seconds
// 0 to 16, and stops before second 18, where the recording would be told to be over.
TEST(RecorderRules, ARecordingsTimesAndRoundsAsListed) {
    RecorderRules rules({milliseconds(3000), milliseconds(2000), milliseconds(2000)});
    // Held from second 8, for 2 s by second 10; it stops at second 13, so the recording holds seconds
    // 5 to 15.
    const std::string holds = "........#####....";
    for (std::size_t i = 0; i < holds.size(); ++i) {
        rules.step(at_second(i), i + 1, holds[i] == '#');
        const Recording* current = rules.current();
        // There is no recording at seconds 8 and 9: the condition holds there, but not yet for its
        // 2 s.
        EXPECT_EQ(current != nullptr, i >= 10) << i;
        if (current != nullptr) {
            // The end moves along with the newest round up to second 15 and then stays: at second
            // 16 the recording is still current but its end is 15.
            EXPECT_EQ(current->end, at_second(i < 15 ? i : 15)) << i;
        }
    }
    ASSERT_EQ(rules.recordings().size(), 1u);
    const Recording& recording = rules.recordings().front();
    EXPECT_EQ(recording.number, 1u);
    EXPECT_EQ(recording.start, at_second(5));
    EXPECT_EQ(recording.trigger, at_second(10));
    EXPECT_EQ(recording.end, at_second(15));
    // Seconds 5 to 15 with both ends counted make 11 rounds.
    EXPECT_EQ(recording.rounds, 11u);
    EXPECT_FALSE(recording.over);
    // `over` changes here because of finish(), not because of a round: the check just above still
    // found it false.
    EXPECT_EQ(rules.finish(), 1u);
    EXPECT_TRUE(rules.recordings().front().over);
    EXPECT_EQ(rules.made(), 1u);
}

// With gaps between the rounds, counting rounds and counting time give different answers, which
// the one-a-second timelines cannot show.
TEST(RecorderRules, RoundsThatCameIrregularlyAreTakenByTheirTimes) {
    // Rounds are made only when a meter has something to say: `before` counts time, not rounds.
    RecorderRules rules({milliseconds(1500), milliseconds(1000), milliseconds(0)});
    // The condition holds at 3500 ms, and 1500 ms before that is 2000 ms, the third round. It
    // stops at 3600 ms, so the end is 4600 ms: the eighth round falls on it and is written, the
    // ninth at 4700 ms is not.
    const struct {
        long at; // ms
        bool holds;
        std::uint64_t first; // of the rounds written in it, 0 for none
    } rounds[] = {
        {0, false, 0}, {400, false, 0}, {2000, false, 0}, {2600, false, 0}, {3100, false, 0},
        {3500, true, 3}, // back to 2000 ms, across the gap
        {3600, false, 7}, {4600, false, 8}, {4700, false, 0}, {9000, false, 0},
    };
    std::uint64_t number = 0;
    for (const auto& round : rounds) {
        ++number;
        SCOPED_TRACE(round.at);
        const RecorderRules::Step step = rules.step(start + milliseconds(round.at), number, round.holds);
        EXPECT_EQ(step.first, round.first);
    }
    ASSERT_EQ(rules.recordings().size(), 1u);
    // Rounds 3 to 8 are six. The recording is over without finish(), because the round at 9000 ms
    // is more than 1500 ms past the end at 4600 ms.
    EXPECT_EQ(rules.recordings().front().rounds, 6u);
    EXPECT_TRUE(rules.recordings().front().over);
}

} // namespace
} // namespace appa_log
