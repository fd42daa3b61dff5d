// The held rounds: what is pushed comes back the same from every place in the ring, packed or kept as it
// came, across the counters' blocks and the ring's turn.
#include "ring.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace appa_log {
namespace {

using namespace std::chrono_literals;

// A fixed moment rather than the present one, so that the rounds are the same in each run of the
// test.
const std::chrono::system_clock::time_point start{std::chrono::seconds(1'700'000'000)};

// The ASSERT lines here leave this function but not the test that called it, so a caller that
// wants to stop has to look for the failure itself.
void expect_same(const Round& got, const Round& pushed) {
    EXPECT_EQ(got.time, pushed.time);
    EXPECT_EQ(got.alarms, pushed.alarms);
    // The sizes have to agree before the loop, which indexes both lists by the length of the
    // first.
    ASSERT_EQ(got.rows.size(), pushed.rows.size());
    for (std::size_t i = 0; i < got.rows.size(); ++i) {
        SCOPED_TRACE("meter " + std::to_string(i));
        const Row& a = got.rows[i];
        const Row& b = pushed.rows[i];
        EXPECT_EQ(a.time, b.time);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.reading, b.reading);
        EXPECT_EQ(a.readings, b.readings);
        EXPECT_EQ(a.bad_checksums, b.bad_checksums);
        EXPECT_EQ(a.cut_short, b.cut_short);
    }
    ASSERT_EQ(got.calcs.size(), pushed.calcs.size());
    for (std::size_t i = 0; i < got.calcs.size(); ++i) {
        EXPECT_EQ(got.calcs[i].has_value(), pushed.calcs[i].has_value());
        // Values are compared only where there is one: run_of() makes a missing value from NaN,
        // and NaN is not equal to itself.
        if (got.calcs[i].has_value()) {
            EXPECT_EQ(got.calcs[i].value, pushed.calcs[i].value);
        }
        EXPECT_EQ(got.calcs[i].text, pushed.calcs[i].text);
    }
}

// Rounds of two meters and a calculated value as a run makes them: readings whose function changes now and
// then, silences, bad answers; and, where `odd` says, one the packed form does not take.
struct Odd {
    // `name` goes into the trace of a failure; `change` alters one finished round in place and
    // captures nothing, so a plain function pointer can hold it.
    const char* name;
    void (*change)(Round& round);
};
const Odd odds[] = {
    {"none", [](Round&) {}},
    {"a row at a time of its own", [](Round& round) { round.rows[1].time += 3ms; }},
    {"readings that step back", [](Round& round) { round.rows[0].readings = 2; }},
    {"bad answers that leap", [](Round& round) { round.rows[1].bad_checksums += 40; }},
    {"a count wider than the wire's", [](Round& round) { round.rows[0].reading->main.count = 1 << 25; }},
    {"a meter more", [](Round& round) { round.rows.push_back(round.rows[0]); }},
    {"no calculated values", [](Round& round) { round.calcs = CalcValues(); }},
};

std::vector<Round> run_of(std::size_t count, const Odd& odd, Texts& texts) {
    std::vector<Round> rounds;
    // The counters live outside the loop and run on from round to round, as a meter's totals do. A
    // row gets a copy of how they stand.
    std::uint64_t readings[2] = {0, 0}, bad = 0, cut = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Round round;
        round.time = start + i * 500ms;
        for (std::size_t meter = 0; meter < 2; ++meter) {
            Row row;
            row.time = round.time;
            // Meter 0 is silent at rounds 3, 10, 17 and so on, meter 1 one round earlier each
            // time, so the two are not silent in the same round. A silent row has no reading, but
            // still carries the counters.
            if ((i + meter) % 7 == 3) {
                row.status = Status::no_answer;
            } else {
                // Meter 1 changes its function in blocks of twenty: rounds 20 to 39 are in ohms,
                // 40 to 59 are not, 60 to 79 are again.
                const bool ohms = (i / 20) % 2 == 1 && meter == 1;
                // This `count` is the reading's digits and hides the function's parameter. It
                // climbs by 37 from -2000 and wraps within -2000 to 1999, so both signs occur:
                // round 54 gives -2, round 55 gives 35.
                const std::int32_t count = static_cast<std::int32_t>(i * 37 % 4000) - 2000;
                row.reading =
                    ohms ? appa::Reading{7, 0, 0, 1, true, {count, 3, 0x03, 0x01}, {}}
                         : appa::Reading{1, 0, 0, 2, false, {count, 2, 0x01, 0x01}, {500, 1, 0x0F, 0x02}};
                row.status = reading_status(*row.reading);
                ++readings[meter];
            }
            // Bad answers come at rounds 5, 16, 27 and so on, whether or not the meter has a
            // reading there: at round 16 meter 1 is silent and its counters still rise.
            if (meter == 1 && i % 11 == 5) {
                bad += 3;
                cut += 1;
            }
            row.readings = readings[meter];
            row.bad_checksums = meter == 1 ? bad : 0;
            row.cut_short = meter == 1 ? cut : 0;
            round.rows.push_back(row);
        }
        // Each fifth round, the first included, has no value but a text that says why.
        const bool valued = i % 5 != 0;
        round.calcs = CalcValues({CalcValue{valued ? double(i) / 3 : std::nan(""),
                                            texts.find(valued ? "W" : "no value: m1 is silent")}},
                                 texts);
        round.alarms = static_cast<std::uint16_t>(i % 3 == 0 ? 1 : 0);
        // Rounds 17, 46, 75, 104 and 133 are changed. Only the round is altered, not the running
        // counters, so the one after it goes on as if nothing had happened.
        if (i % 29 == 17) {
            odd.change(round);
        }
        rounds.push_back(std::move(round));
    }
    return rounds;
}

// The 150 rounds are more than the largest capacity, so the ring turns in each case, with 5 many
// times over.
TEST(HeldRounds, EveryRoundHeldComesBackAsItWasPushed) {
    for (const Odd& odd : odds) {
        for (std::size_t capacity : {std::size_t(5), std::size_t(40), std::size_t(100)}) {
            SCOPED_TRACE(std::string(odd.name) + ", capacity " + std::to_string(capacity));
            Texts texts;
            const std::vector<Round> rounds = run_of(150, odd, texts);
            Ring ring(capacity);
            for (std::size_t i = 0; i < rounds.size(); ++i) {
                ring.push(rounds[i]);
                ASSERT_EQ(ring.last(), i + 1);
                // The ring holds exactly `capacity` rounds once full. With 5, the first is still 1
                // after the fifth push and 2 after the sixth.
                ASSERT_EQ(ring.first(), i + 1 >= capacity ? i + 2 - capacity : 1);
                // Each time, every round held: the oldest may sit in a block whose start is gone.
                for (std::uint64_t seq = ring.first(); seq <= ring.last(); ++seq) {
                    SCOPED_TRACE("round " + std::to_string(seq) + " after " + std::to_string(i + 1));
                    const Round& pushed = rounds[seq - 1];
                    expect_same(ring.at(seq), pushed);
                    ASSERT_EQ(ring.rows(seq), pushed.rows.size());
                    EXPECT_EQ(ring.reading(seq, 1), pushed.rows[1].reading);
                    // Stops at the first round that differs; otherwise the loops would repeat the
                    // same failure for each later push that still holds it.
                    if (::testing::Test::HasFailure()) {
                        return;
                    }
                }
            }
            // Index 120 is round 121, so a millisecond after it the answer is round 122. With a
            // capacity of 5 that one is gone and the oldest held, 146, is given instead.
            EXPECT_EQ(ring.first_at_or_after(rounds[120].time + 1ms),
                      std::max<std::uint64_t>(122, ring.first()));
            // Meter 0 answers in the last round, since 149 % 7 is 2, so its newest reading has
            // that round's time.
            EXPECT_EQ(ring.newest_reading(0)->time, rounds[149].time);
        }
    }
}

} // namespace
} // namespace appa_log
