// Figures, not verdicts: how long getdata takes while the meter streams answers, and how old the
// reading is that the program's window shows. Nothing here fails on speed.
#include "harness.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

// What one 19-byte answer takes on the wire at 9600 baud, 8N1.
constexpr double FrameMs = 19.8;

double Now() {
    static const double unit = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return 1000.0 / double(frequency.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) * unit;
}

struct Spread {
    double median = 0, maximum = 0;
};

// 10,000 getdata calls, spaced so that they span several polls of the reader thread.
Spread TimeGetdata(const harness::Driver& driver) {
    std::vector<double> took;
    took.reserve(10000);
    duru109n::GetdataLocations at;
    for (int call = 0; call < 10000; ++call) {
        double start = Now();
        duru109n::CallGetdata(driver.RawGetdata(), at);
        double end = Now();
        took.push_back(end - start);
        while (Now() - end < 0.2) {
        }
    }
    std::sort(took.begin(), took.end());
    return {took[took.size() / 2], took.back()};
}

TEST(DriverBenchmark, GetdataWhileAnswersStream) {
    harness::Meter meter(5, {"--delay", "0", "--byte-gap", "1"});
    harness::Driver driver;
    // The same calls with no link open: nothing else contends for the record.
    Spread idle = TimeGetdata(driver);
    ASSERT_EQ(driver.Open(5), 1);
    int heardBefore = meter.Requests();
    Spread live = TimeGetdata(driver);
    int polls = meter.Requests() - heardBefore;
    std::printf("getdata over 10000 calls while %d answers streamed in:\n", polls);
    std::printf(
        "  median  %6.1f us = %.6f of one frame's %.1f ms on the wire (%.2f x the idle median %.1f us)\n",
        live.median * 1000, live.median / FrameMs, FrameMs, live.median / idle.median, idle.median * 1000);
    std::printf(
        "  maximum %6.1f us = %.6f of one frame's time (%.2f x the idle maximum %.1f us); goal: 0.05\n",
        live.maximum * 1000, live.maximum / FrameMs, live.maximum / idle.maximum, idle.maximum * 1000);
    SUCCEED();
}

// The demo meter changes its function every 3 s of its own clock. For each change: the time from the
// simulator sending the first answer of the new function until the window's value list shows it.
TEST(DriverBenchmark, AgeOfTheReadingTheWindowShows) {
    constexpr int period = 3;
    harness::Meter meter(5, {"--demo-period", std::to_string(period)});
    support::ProgramWindow program(harness::DriverPath());
    program.Type(L"COM5");
    // Changes are counted from the first reading shown: before it the mode row tells of the silence.
    std::wstring mode;
    ASSERT_TRUE(support::WaitFor(
        [&] {
            mode = program.Values()[0];
            return program.Status() == L"connected!" && !mode.empty() && mode != L"No answer";
        },
        10000));

    std::vector<double> ages;
    for (int change = 0; change < 4; ++change) {
        std::wstring shown;
        ASSERT_TRUE(support::WaitFor(
            [&] {
                shown = program.Values()[0];
                return !shown.empty() && shown != mode;
            },
            3 * period * 1000));
        double seenAt = double(GetTickCount64() - meter.StartedAt()) / 1000.0;
        mode = shown;
        // The first answer at or after the change in the simulator's log.
        int boundary = int(seenAt) / period * period;
        double sentAt = -1;
        for (const harness::SentAnswer& answer : meter.Answers()) {
            if (answer.asked >= boundary) {
                sentAt = answer.sent;
                break;
            }
        }
        if (sentAt < 0)
            continue;
        ages.push_back(seenAt - sentAt);
        std::printf("change to %ls at %d s: sent at %.3f s, shown at %.3f s, age %.3f s\n", shown.c_str(),
                    boundary, sentAt, seenAt, seenAt - sentAt);
    }
    support::SaveScreenshot(program.Window(), "driver-demo-reading");
    EXPECT_EQ(program.Close(), 0u);
    if (!ages.empty()) {
        double worst = *std::max_element(ages.begin(), ages.end());
        std::printf("age of the shown reading: at most %.3f s over %zu changes = %.2f of the 1.5 s goal "
                    "(one 1 s tick plus one 0.5 s poll)\n",
                    worst, ages.size(), worst / 1.5);
    }
}

} // namespace
