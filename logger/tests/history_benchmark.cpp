// Figures, not verdicts: a start's refill of the live view from a day of four meters in the CSV, against
// `wc -l` reading the same file in the same run; and the memory of the minutes for 30 days of eight
// meters, against a day of the same meters held in the ring, counted alike.
#include "harness.h"
#include "minutes.h"
#include "refill.h"
#include "ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace appa_log::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::system_clock;

double best_ms(int times, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < times; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// A bench's day: four meters, two in AC V with the frequency below, one in DC V, one in Ω, a round
// every 0.5 s, the values moving.
Round bench_round(std::size_t i, system_clock::time_point time) {
    Round round;
    round.time = time;
    const int step = int(i % 200);
    const appa::Reading readings[] = {
        {1, 0, 0, 2, false, {19627 + step, 2, 0x01, 0x01}, {500, 1, 0x0F, 0x02}},
        {1, 0, 0, 2, false, {23012 - step, 2, 0x01, 0x01}, {499, 1, 0x0F, 0x02}},
        {1, 1, 0, 1, false, {12003 + step, 3, 0x01, 0x01}, {}},
        {2, 0, 0, 1, false, {4700 + step, 4, 0x0B, 0x01}, {}},
    };
    for (const appa::Reading& reading : readings) {
        Row row;
        row.time = time;
        row.reading = reading;
        row.readings = i + 1;
        round.rows.push_back(row);
    }
    return round;
}

TEST(HistoryBenchmark, TheStartsRefillOfADayOfFourMetersAgainstWcL) {
    TempDir dir;
    const std::string csv = dir.path("readings.csv");
    const Table table({"V1", "V2", "V3", "R"});
    const auto newest = system_clock::now() - std::chrono::seconds(1);
    {
        std::ofstream out(csv, std::ios::binary);
        out << table.header();
        for (std::size_t i = 0; i < Ring::day_at_fastest; ++i) {
            out << table.row(bench_round(i, newest - std::chrono::milliseconds(500) * (Ring::day_at_fastest - 1 - i)));
        }
    }
    const std::string wc = "wc -l < '" + csv + "' > /dev/null";
    ASSERT_EQ(std::system(wc.c_str()), 0); // the file in the page cache for both
    const double wc_ms = best_ms(3, [&] { ASSERT_EQ(std::system(wc.c_str()), 0); });
    std::size_t held = 0;
    const double refill_ms = best_ms(3, [&] {
        std::FILE* file = std::fopen(csv.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        Ring ring;
        Minutes minutes;
        Texts texts;
        // As a start a second after the file's newest row: the same day in each of the three.
        const Refilled refilled =
            refill(file, file_size(file), table, texts, ring, minutes, newest + std::chrono::seconds(1));
        std::fclose(file);
        EXPECT_EQ(refilled.error, "");
        held = refilled.held;
    });
    EXPECT_EQ(held, Ring::day_at_fastest - 2);
    std::printf("benchmark appa-log history: a start's refill of a day of 4 meters (%zu rounds, %.1f MB of CSV) "
                "into the ring and the minutes: %.0f ms, %.1fx `wc -l` on the same file (%.1f ms), %.2f of the "
                "goal of 30x\n",
                held, double(std::filesystem::file_size(csv)) / 1e6, refill_ms, refill_ms / wc_ms, wc_ms,
                refill_ms / wc_ms / 30);
}

TEST(HistoryBenchmark, MemoryOfThirtyDaysOfEightMetersInMinutes) {
    // Eight meters in AC V with the frequency: two series each, a minute's cell for both.
    const appa::Reading reading{1, 0, 0, 2, false, {19627, 2, 0x01, 0x01}, {500, 1, 0x0F, 0x02}};
    Round round;
    round.time = system_clock::now();
    Row row;
    row.time = round.time;
    row.reading = reading;
    round.rows.assign(8, row);
    std::size_t ring_bytes = 0;
    {
        const std::size_t before = heap_in_use();
        Ring ring;
        for (std::size_t i = 0; i < Ring::day_at_fastest; ++i) {
            for (Row& each : round.rows) {
                each.readings = i + 1;
            }
            ring.push(round);
        }
        ring_bytes = heap_in_use() - before;
    }
    const std::size_t before = heap_in_use();
    Minutes minutes;
    // Six rounds a minute: a minute's cells are the same for any number of rounds in it.
    const auto start = round.time;
    constexpr std::size_t rounds = Minutes::thirty_days * 6;
    for (std::size_t i = 0; i < rounds; ++i) {
        round.time = start + std::chrono::seconds(10) * i;
        for (Row& each : round.rows) {
            each.reading->main.count = 19627 + int(i % 300);
        }
        minutes.add(round);
    }
    const std::size_t used = heap_in_use() - before;
    std::size_t cells = 0;
    minutes.each(0, 1e12, [&](std::int64_t, const Minutes::Cell&) { ++cells; });
    EXPECT_GE(cells, Minutes::thirty_days * 16);
    std::printf("benchmark appa-log history: 30 days of minutes of 8 meters in AC V with the frequency (%zu "
                "minutes, %zu cells) hold %.2f MB, %.3f of a day of the same meters in the ring (%.2f MB), %.3f "
                "of the goal of 16 MB\n",
                Minutes::thirty_days, cells, double(used) / 1e6, double(used) / double(ring_bytes),
                double(ring_bytes) / 1e6, double(used) / 16e6);
}

} // namespace
} // namespace appa_log::test
