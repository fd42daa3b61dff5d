/*
 * Checks the texts that to_record() makes from a Reading: mode, range, units and contents, with
 * the fallbacks for codes that have no name. Captured frames are compared as whole records; the
 * other tests set just the fields they are about and go through the codes one by one. The last
 * test covers the one text that depends on the value as well as on a code, the overload.
 */
#include "appa/protocol.h"
#include "appa/tables.h"
#include "captured_frames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace appa {
namespace {

TEST(Record, OfEachCapturedFrame) {
    for (const auto& frame : test::captured_frames) {
        EXPECT_EQ(to_record(frame.reading), frame.record) << frame.what;
    }
}

// Without a name the mode is built from both codes in decimal. The last row of cases has an
// unknown rotor, a known rotor with an unknown blue code, and codes far outside the table.
TEST(Record, NamesEveryFunctionAndFallsBackToItsCodes) {
    const std::pair<std::pair<int, int>, std::string> modes[] = {
        {{1, 0}, "AC V"},         {{1, 1}, "DC V"},          {{1, 2}, "AC+DC V"},
        {{2, 0}, "AC mV"},        {{2, 1}, "DC mV"},         {{2, 2}, "AC+DC mV"},
        {{3, 0}, "Ohm"},          {{3, 1}, "Low Ohm"},       {{4, 0}, "Diode"},
        {{4, 1}, "Continuity"},   {{5, 0}, "AC mA"},         {{5, 1}, "DC mA"},
        {{5, 2}, "AC+DC mA"},     {{6, 0}, "AC A"},          {{6, 1}, "DC A"},
        {{6, 2}, "AC+DC A"},      {{7, 0}, "Capacitance"},   {{8, 0}, "Frequency"},
        {{8, 1}, "Duty"},         {{9, 0}, "Temperature C"}, {{9, 1}, "Temperature F"},
        {{0, 0}, "Function 0/0"}, {{3, 2}, "Function 3/2"},  {{200, 17}, "Function 200/17"},
    };
    for (const auto& [codes, mode] : modes) {
        Reading reading;
        reading.rotor = static_cast<std::uint8_t>(codes.first);
        reading.blue = static_cast<std::uint8_t>(codes.second);
        EXPECT_EQ(to_record(reading).mode, mode);
    }
}

// A known range gives its label, any other "range" and its number; auto or manual follows in both
// cases. DC V ends at range 3, so 4 falls back, and Duty has no ranges, so even 0 does. 127 is the
// largest range the wire can carry, since the top bit of that byte is the manual flag.
TEST(Record, RangeTextsCarryAutoOrManual) {
    struct Case {
        std::uint8_t rotor, blue, range;
        bool manual;
        std::string text;
    };
    const Case cases[] = {
        {1, 0, 3, false, "750 V auto"},        {1, 1, 3, true, "1000 V manual"},
        {2, 1, 1, false, "200 mV auto"},       {3, 0, 7, true, "2 GOhm manual"},
        {3, 1, 0, false, "2 kOhm auto"},       {5, 2, 0, false, "20 mA auto"},
        {6, 1, 1, false, "10 A auto"},         {7, 0, 0, false, "4 nF auto"},
        {7, 0, 5, true, "400 uF manual"},      {8, 0, 5, false, "1 MHz auto"},
        {9, 0, 0, false, "400 degC auto"},     {9, 1, 1, false, "2192 degF auto"},
        {1, 1, 4, false, "range 4 auto"},      {8, 1, 0, true, "range 0 manual"},
        {0, 0, 127, true, "range 127 manual"},
    };
    for (const auto& c : cases) {
        const Reading reading{c.rotor, c.blue, 0, c.range, c.manual, {}, {}};
        EXPECT_EQ(to_record(reading).range, c.text);
    }
}

TEST(Record, UnitTextsOfEveryCode) {
    // The index is the unit code, five bits on the wire, hence 32 entries. Codes 23 to 29 repeat
    // earlier units and must give the same texts; 0, 30 and 31 have none.
    const char* units[32] = {"",     "V",    "mV",   "A", "mA", "dB",  "dBm",  "nF",   "uF",   "mF", "Ohm",
                             "kOhm", "MOhm", "GOhm", "%", "Hz", "kHz", "MHz",  "degC", "degF", "s",  "ms",
                             "ns",   "V",    "mV",   "A", "mA", "Ohm", "kOhm", "MOhm", "",     ""};
    // The same codes without their prefix: mV becomes V and kOhm becomes Ohm, while dBm and degC
    // stay as they are.
    const char* bases[32] = {"",    "V",   "V",   "A", "A",  "dB",  "dBm", "F",    "F",    "F", "Ohm",
                             "Ohm", "Ohm", "Ohm", "%", "Hz", "Hz",  "Hz",  "degC", "degF", "s", "s",
                             "s",   "V",   "V",   "A", "A",  "Ohm", "Ohm", "Ohm",  "",     ""};
    for (int code = 0; code < 32; ++code) {
        Reading reading;
        reading.main.unit = static_cast<std::uint8_t>(code);
        // The sub display counts down while the main one counts up, so a text taken from the wrong
        // display is noticed: at code 1 the main unit is V and the sub unit, code 30, is empty.
        reading.sub.unit = static_cast<std::uint8_t>(31 - code);
        const ReadingRecord record = to_record(reading);
        EXPECT_EQ(record.main_unit, units[code]) << code;
        EXPECT_EQ(record.unit, bases[code]) << code;
        EXPECT_EQ(record.sub_unit, units[31 - code]) << code;
    }
}

TEST(Record, ContentTextsOfEveryCode) {
    // Code 0x00 is listed with an empty text, which is not the same as being unknown: 0x05 is not
    // in the list and must come out as "Content 0x05".
    const std::map<int, std::string> known{
        {0x00, ""},      {0x01, "Reading"},  {0x02, "Frequency"}, {0x03, "Period"},    {0x04, "Duty"},
        {0x08, "Stamp"}, {0x09, "Store"},    {0x0A, "Recall"},    {0x0C, "Auto Hold"}, {0x0D, "Max"},
        {0x0E, "Min"},   {0x10, "Peak Max"}, {0x11, "Peak Min"},  {0x17, "Delta"},     {0x19, "Ref"},
        {0x1A, "dBm"},   {0x1B, "dB"},       {0x25, "Avg"},       {0x26, "ProbE"},     {0x27, "Er"},
        {0x28, "FUSE"},  {0x29, "PAUS"},     {0x30, "FULL"},      {0x31, "EPEr"},      {0x32, "EEPROM"},
    };
    for (int code = 0; code < 256; ++code) {
        char unknown[16];
        std::snprintf(unknown, sizeof unknown, "Content 0x%02X", code);
        const auto found = known.find(code);
        const std::string expected = found != known.end() ? found->second : unknown;
        Reading reading;
        reading.main.content = static_cast<std::uint8_t>(code);
        // Both displays get the same code, since they share one set of names. Code 0x01 must give
        // "Reading" here, so a reading with no function set must not pass for an overload.
        reading.sub.content = static_cast<std::uint8_t>(code);
        const ReadingRecord record = to_record(reading);
        EXPECT_EQ(record.main_function, expected);
        EXPECT_EQ(record.sub_function, expected);
    }
}

TEST(Record, OverloadReplacesOnlyALiveReading) {
    // Both displays hold 200.00 Ohm in the 200 Ohm range, which is exactly full scale, yet only
    // the main one turns to "OL". The count stays in the record, so a caller who wants the number
    // still finds 20000.
    Reading reading{3, 0, 0, 0, false, {20000, 2, 0x0A, content_reading}, {20000, 2, 0x0A, content_reading}};
    EXPECT_EQ(to_record(reading).main_function, "OL");
    EXPECT_EQ(to_record(reading).sub_function, "Reading");
    EXPECT_EQ(to_record(reading).main_value, 20000);
    // The same count as a stored maximum keeps its own name, because "OL" would hide what the
    // display is showing.
    reading.main.content = 0x0D;
    EXPECT_EQ(to_record(reading).main_function, "Max");
}

} // namespace
} // namespace appa
