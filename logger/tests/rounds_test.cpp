// The rounds of several meters against real simulators: which meter's answer goes into which row, when
// one of them answers slower than the interval.
#include "harness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace appa_log::test {
namespace {

constexpr std::size_t meters = 4;
constexpr std::size_t value_field = 1; // of a meter's nine columns, after the row's time
constexpr std::size_t status_field = 7;

double seconds_of(const std::string& iso) {
    return std::stoi(iso.substr(11, 2)) * 3600.0 + std::stoi(iso.substr(14, 2)) * 60.0 +
           std::stod(iso.substr(17, 6));
}

// A script of `count` readings, 1.0001 V, 1.0002 V, ...: each answer says which request it answered.
std::string numbered_script(int count) {
    std::string script;
    for (int i = 1; i <= count; ++i) {
        script += "DC V; 2 V; auto; " + std::to_string(10000 + i) + "\n";
    }
    return script;
}

// Bytes 30 ms apart make an answer of about 0.6 s, longer than the 0.5 s interval: while it comes in, the
// meter is not silent, and the round it answered holds its reading.
TEST(AppaLogRounds, AMeterSlowerThanTheIntervalIsNeverTakenForSilent) {
    TempDir dir;
    std::vector<std::unique_ptr<Meter>> bench;
    std::vector<std::string> args;
    const std::string script = dir.file("numbered.script", numbered_script(40));
    for (std::size_t i = 0; i < meters; ++i) {
        const std::string link = dir.path("m" + std::to_string(i));
        std::vector<std::string> sim{"--script", script, "--delay", "20"};
        if (i == 2) {
            sim.insert(sim.end(), {"--byte-gap", "30"});
        }
        bench.push_back(std::make_unique<Meter>(link, sim));
        args.insert(args.end(), {"--port", link});
    }
    const std::string csv = dir.path("rounds.csv");
    args.insert(args.end(), {"--count", "8", "--csv", csv});
    const Finished run = run_log(args);
    ASSERT_EQ(run.status, 0) << run.err;

    const auto rows = csv_rows(csv);
    ASSERT_EQ(rows.size(), 8u);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r + 1));
        ASSERT_EQ(rows[r].size(), 1 + 9 * meters);
        for (std::size_t m = 0; m < meters; ++m) {
            SCOPED_TRACE("meter m" + std::to_string(m + 1));
            EXPECT_EQ(rows[r][1 + 9 * m + status_field], "ok");
            // Each meter's answers in order, none lost and none twice: a row is one moment of every meter.
            char expected[16];
            std::snprintf(expected, sizeof expected, "%.4f", 1 + (r + 1) / 10000.0);
            EXPECT_EQ(rows[r][1 + 9 * m + value_field], expected);
        }
        if (r > 0) {
            // The rounds stay on the interval's moments: a round held back is the next moment's.
            const double gap = seconds_of(rows[r][0]) - seconds_of(rows[r - 1][0]);
            EXPECT_GE(gap, 0.499) << rows[r][0];
            EXPECT_NEAR(gap / 0.5, std::round(gap / 0.5), 0.004) << rows[r][0];
        }
    }
    EXPECT_EQ(run.out.find("no answer"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("m3: 8 readings"), std::string::npos) << run.out;
}

} // namespace
} // namespace appa_log::test
