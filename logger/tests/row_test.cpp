// The CSV row and the summary, directly: quoting, the local time's offset, groups by function and unit.
#include "row.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace appa_log {
namespace {

TEST(CsvField, QuotesOnlyWhereRfc4180NeedsIt) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"DC V", "DC V"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"OL\"", "\"say \"\"OL\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(csv_field(c.text), c.field);
    }
}

// The offset is the zone's at that instant, summer time included; milliseconds are kept, not rounded.
TEST(IsoTime, LocalTimeWithMillisecondsAndTheOffset) {
    const char* saved = std::getenv("TZ");
    const std::string restore = saved != nullptr ? saved : "";
    const struct {
        const char* zone;
        std::int64_t milliseconds; // since the epoch
        const char* text;
    } cases[] = {
        {"UTC0", 1'700'000'000'123, "2023-11-14T22:13:20.123+00:00"},
        {"IST-5:30", 1'700'000'000'999, "2023-11-15T03:43:20.999+05:30"},
        {"EST5EDT,M3.2.0,M11.1.0", 1'700'000'000'000, "2023-11-14T17:13:20.000-05:00"},
        {"EST5EDT,M3.2.0,M11.1.0", 1'690'000'000'007, "2023-07-22T00:26:40.007-04:00"},
    };
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        const std::chrono::system_clock::time_point time{std::chrono::milliseconds(c.milliseconds)};
        EXPECT_EQ(iso_time(time), c.text) << c.zone;
    }
    if (saved != nullptr) {
        setenv("TZ", restore.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(CsvRow, RowsWithoutAReadingHaveOnlyTimeAndStatus) {
    for (Status status : {Status::no_answer, Status::port_lost, Status::unsupported_meter}) {
        Row row;
        row.status = status;
        const std::string line = csv_row(row);
        EXPECT_EQ(line.substr(29), ",,,,,,,," + std::string(status_text(status)) + "\n");
    }
}

appa::Reading dc_volts(std::int32_t count, std::uint8_t decimals, std::uint8_t range) {
    return {0x01, 0x01, 0, range, false, {count, decimals, 0x01, 0x01}, {}};
}

TEST(Summary, OneLineForOneFunctionAndALineEachWhenItChanged) {
    Summary same;
    same.add(dc_volts(14127, 4, 0));
    same.add(dc_volts(3195, 3, 1));
    same.add(dc_volts(20000, 4, 0)); // OL: counted, but has no value
    EXPECT_EQ(same.text(), "3 readings (DC V): min 1.4127 V, max 3.195 V, mean 2.30385 V\n");

    Summary changed = same;
    changed.add({0x03, 0x00, 0, 2, false, {4700, 3, 0x0B, 0x01}, {}}); // 20 kOhm range
    EXPECT_EQ(changed.text(),
              "4 readings\n"
              "  DC V, 3 readings: min 1.4127 V, max 3.195 V, mean 2.30385 V\n"
              "  \u03A9, 1 reading: min 4.700 k\u03A9, max 4.700 k\u03A9, mean 4.7000 k\u03A9\n");

    Summary overloads;
    overloads.add(dc_volts(20000, 4, 0));
    EXPECT_EQ(overloads.text(), "1 reading (DC V): no value shown (OL or a word)\n");
    EXPECT_EQ(Summary().text(), "0 readings\n");
}

} // namespace
} // namespace appa_log
