// The CSV row and the summary, directly: quoting, the local time's offset, groups by function and unit.
#include "row.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

namespace appa_log {
namespace {

// Each case pairs raw text with the exact field expected back. A comma, a double quote, a line
// feed or a lone carriage return forces quotes around the whole field, and each inner quote is
// doubled, so say "OL" becomes "say ""OL""". Spaces alone and empty text stay bare.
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
    // Copied into a string because the setenv calls below may overwrite or free what the pointer
    // refers to. Afterwards the pointer serves only to tell whether TZ was set at all.
    const std::string restore = saved != nullptr ? saved : "";
    const struct {
        // POSIX zone strings count hours west of UTC as positive, so IST-5:30 means +05:30 and
        // EST5EDT means -05:00 in winter. The M3.2.0,M11.1.0 rule runs summer time from the second
        // Sunday in March to the first Sunday in November, which puts the July case at -04:00.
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
        // tzset makes the C library reread TZ; without it a conversion could still use the zone of
        // the previous case.
        tzset();
        const std::chrono::system_clock::time_point time{std::chrono::milliseconds(c.milliseconds)};
        // EXPECT rather than ASSERT, since a failed ASSERT would return at once and leave the
        // changed TZ in place for the tests that follow.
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
    for (Status status : {Status::no_answer, Status::bad_checksum, Status::cut_short, Status::port_lost,
                          Status::unsupported_meter}) {
        Row row;
        row.status = status;
        const std::string line = csv_row(row);
        // The ISO time is 29 characters long: 23 up to the milliseconds and 6 for the offset.
        // Cutting it off keeps the check independent of the zone the test runs in. Eight commas
        // then lead past seven empty columns to the status, and the last comma precedes the empty
        // annotation.
        EXPECT_EQ(line.substr(29), ",,,,,,,," + std::string(status_text(status)) + ",\n");
    }
}

// Builds a reading by position, so a change to the order of the members of appa::Reading must be
// followed here. The value is count divided by ten to the power of decimals: 14127 with 4 decimals
// is 1.4127 V.
appa::Reading dc_volts(std::int32_t count, std::uint8_t decimals, std::uint8_t range) {
    return {0x01, 0x01, 0, range, false, {count, decimals, 0x01, 0x01}, {}};
}

TEST(Summary, OneLineForOneFunctionAndALineEachWhenItChanged) {
    Summary same;
    same.add(dc_volts(14127, 4, 0));
    same.add(dc_volts(3195, 3, 1));
    same.add(dc_volts(20000, 4, 0)); // OL: counted, but has no value
    // Minimum and maximum keep the decimals of their own readings, while the mean gets one more
    // than the finest: (1.4127 + 3.195) / 2 = 2.30385. OL raises the number of readings but is not
    // in the divisor.
    EXPECT_EQ(same.text(), "3 readings (DC V): min 1.4127 V, max 3.195 V, mean 2.30385 V; left out: 1 OL\n");

    // Works on a copy, so the second function joins the three readings already added and the
    // one-line form has to turn into a line for each group.
    Summary changed = same;
    changed.add({0x03, 0x00, 0, 2, false, {4700, 3, 0x0B, 0x01}, {}}); // 20 kOhm range
    EXPECT_EQ(changed.text(),
              "4 readings\n"
              "  DC V, 3 readings: min 1.4127 V, max 3.195 V, mean 2.30385 V; left out: 1 OL\n"
              "  \u03A9 in k\u03A9, 1 reading: min 4.700 k\u03A9, max 4.700 k\u03A9, mean 4.7000 k\u03A9\n");

    Summary overloads;
    overloads.add(dc_volts(20000, 4, 0));
    EXPECT_EQ(overloads.text(), "1 reading (DC V): no live value (1 OL)\n");
    EXPECT_EQ(Summary().text(), "0 readings\n");
}

// What the display adds to the number, or shows instead of it, is in the row; the value column holds
// digits or nothing, and only a plain live value counts as one.
TEST(CsvRow, EachKindOfDisplayHasItsStatusAnnotationAndLiveValue) {
    const struct {
        const char* what;
        std::uint8_t content;
        std::int32_t count;
        Status status;
        const char* value;
        const char* annotation;
        std::optional<double> live;
    } cases[] = {
        {"a live value", 0x01, 14127, Status::ok, "1.4127", "", 1.4127},
        {"Max", 0x0D, 14127, Status::ok, "1.4127", "Max", std::nullopt},
        {"Min", 0x0E, -3, Status::ok, "-0.0003", "Min", std::nullopt},
        {"Auto Hold", 0x0C, 5000, Status::ok, "0.5000", "Auto Hold", std::nullopt},
        {"Rel", 0x17, -12, Status::ok, "-0.0012", "Delta", std::nullopt},
        {"Recall", 0x0A, 7, Status::ok, "0.0007", "Recall", std::nullopt},
        {"a word", 0x26, 0, Status::message, "", "ProbE", std::nullopt},
        {"another word", 0x28, 0, Status::message, "", "FUSE", std::nullopt},
        {"OL", 0x01, 20000, Status::overload, "", "", std::nullopt},
        {"Max at full scale, held, is no OL", 0x0D, 20000, Status::ok, "2.0000", "Max", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Row row;
        // Only the count and the content code vary between cases; range, unit and the 4 decimals
        // are fixed. That is why 20000 is OL as a live value but a plain 2.0000 when the display
        // holds a Max.
        row.reading = appa::Reading{0x01, 0x01, 0, 0, false, {c.count, 4, 0x01, c.content}, {}};
        row.status = reading_status(*row.reading);
        EXPECT_EQ(row.status, c.status);
        const std::vector<Field> fields = row_fields(row);
        // ASSERT, because the checks below index up to fields[9] and would read past the end of a
        // shorter vector.
        ASSERT_EQ(fields.size(), 10u);
        EXPECT_EQ(fields[2].name, "value");
        EXPECT_EQ(fields[2].value, c.value);
        EXPECT_EQ(fields[8].name, "status");
        EXPECT_EQ(fields[8].value, status_text(c.status));
        EXPECT_EQ(fields[9].name, "annotation");
        EXPECT_EQ(fields[9].value, c.annotation);
        // The CSV column must agree with the ASCII spelling, which is why Rel gives the word Delta
        // and not the Greek letter.
        EXPECT_EQ(annotation(row, appa::Symbols::ascii), c.annotation);
        // The optionals are compared exactly, without a tolerance, so the live value must be the
        // very double that the literal 1.4127 yields.
        EXPECT_EQ(live_value(row), c.live);
        const std::string line = csv_row(row);
        // The search starts at 29, just past the time, and so finds the comma before the function.
        // The four commas after the range enclose the three empty sub-display columns.
        EXPECT_EQ(line.substr(line.find(',', 29)), ",DC V," + std::string(c.value) + ",V,2 V auto,,,," +
                                                       std::string(status_text(c.status)) + "," +
                                                       c.annotation + "\n");
    }
}

TEST(CsvRow, HeaderAndRowsComeFromTheSameColumns) {
    Row row;
    row.reading = appa::Reading{0x01, 0x01, 0, 0, false, {14127, 4, 0x01, 0x0D}, {}};
    std::string names;
    for (const Field& field : row_fields(row)) {
        names += names.empty() ? "" : ",";
        names += field.name;
    }
    // Joins the field names of a real row and compares them with the header, so a column added,
    // renamed or moved in only one of the two fails here. The literal below then pins the names
    // and order that readers of the CSV see.
    EXPECT_EQ(names + "\n", csv_header());
    EXPECT_EQ(csv_header(),
              "time,function,value,unit,range,sub_function,sub_value,sub_unit,status,annotation\n");
}

appa::Reading ohms(std::int32_t count, std::uint8_t decimals, std::uint8_t unit, std::uint8_t range,
                   std::uint8_t content = 0x01) {
    return {0x03, 0x00, 0, range, false, {count, decimals, unit, content}, {}};
}

// Held and stored values, words and OL are counted as readings, but never as the minimum, maximum or
// mean; each unit has its group, headed with the function and the unit.
TEST(Summary, OnlyLiveValuesMakeTheFiguresAndEachUnitItsGroup) {
    // The function is the same throughout, so the unit alone splits the groups. The two MΩ ranges,
    // 4 and 5, still share one. In the kΩ group four readings count, but the mean is (4.700 +
    // 4.800) / 2 = 4.7500.
    Summary summary;
    summary.add(ohms(12297, 2, 0x0A, 0));       // 122.97 Ω
    summary.add(ohms(19000, 2, 0x0A, 0, 0x0D)); // Max 190.00 Ω: held, not live
    summary.add(ohms(4700, 3, 0x0B, 2));        // 4.700 kΩ
    summary.add(ohms(4800, 3, 0x0B, 2));
    summary.add(ohms(100, 3, 0x0B, 2, 0x0C)); // Auto Hold 0.100 kΩ
    summary.add(ohms(9, 3, 0x0B, 2, 0x17));   // Δ 0.009 kΩ
    summary.add(ohms(15000, 4, 0x0C, 4));     // 1.5000 MΩ
    summary.add(ohms(20000, 3, 0x0C, 5));     // OL on 20 MΩ
    summary.add(ohms(0, 3, 0x0C, 5, 0x26));   // ProbE
    EXPECT_EQ(summary.text(),
              "9 readings\n"
              "  \u03A9, 2 readings: min 122.97 \u03A9, max 122.97 \u03A9, mean 122.970 \u03A9; "
              "left out: 1 Max\n"
              "  \u03A9 in k\u03A9, 4 readings: min 4.700 k\u03A9, max 4.800 k\u03A9, mean 4.7500 "
              "k\u03A9; left out: 1 Auto Hold, 1 Delta\n"
              "  \u03A9 in M\u03A9, 3 readings: min 1.5000 M\u03A9, max 1.5000 M\u03A9, mean "
              "1.50000 M\u03A9; left out: 1 OL, 1 ProbE\n");

    // With no live value in the group there are no figures to print, and the text names what was
    // left out instead.
    Summary held;
    held.add(ohms(19000, 2, 0x0A, 0, 0x0D));
    EXPECT_EQ(held.text(), "1 reading (\u03A9): no live value (1 Max)\n");
}

TEST(Summary, BadAnswersAndAWriteFailureAreTold) {
    Summary summary;
    Row row;
    row.reading = dc_volts(14127, 4, 0);
    row.readings = 1;
    summary.add(row);
    Row bad;
    bad.status = Status::bad_checksum;
    // The counters in a row are running totals, not amounts for that row. This failed answer adds
    // no reading, so the total stays at 1 while the bad answers grow.
    bad.readings = 1;
    bad.bad_checksums = 3;
    bad.cut_short = 1;
    summary.add(bad);
    row.readings = 2;
    row.bad_checksums = 4;
    row.cut_short = 2;
    summary.add(row);
    summary.set_written(1);
    // The bad answers come from the latest totals, 4 + 2 = 6; adding up the rows would give 7 and
    // 3. Only one of the two readings was reported as written, hence the last line.
    EXPECT_EQ(summary.text(), "2 readings (DC V): min 1.4127 V, max 1.4127 V, mean 1.41270 V\n"
                              "6 bad answers: 4 with a bad checksum, 2 cut short\n"
                              "1 reading written: then the CSV file could not be written\n");
}

// The README's table of statuses has a row for each, in the order of the one table the program uses.
TEST(StatusWords, TheReadmeListsEachInItsOrder) {
    std::ifstream file(README);
    std::stringstream readme;
    readme << file.rdbuf();
    const std::string text = readme.str();
    std::size_t at = text.find("| status | the row |");
    // A README that cannot be opened leaves the text empty, so it stops here too, before the
    // position is used as a starting point.
    ASSERT_NE(at, std::string::npos);
    for (const StatusWord& entry : status_words()) {
        // The leading line break and backquotes match only the first cell of a table row, not the
        // word in running text. Searching on from the previous match is what enforces the order.
        const std::size_t found = text.find("\n| `" + std::string(entry.word) + "` |", at);
        EXPECT_NE(found, std::string::npos) << entry.word;
        // After a miss the position stays where it was, so one absent word is reported by itself
        // and the later ones are still checked.
        at = found == std::string::npos ? at : found;
    }
}

} // namespace
} // namespace appa_log
