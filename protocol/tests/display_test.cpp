/*
 * Checks the text and symbols that a Reading is shown with, from the place of the decimal point up
 * to whole displays. Captured frames are decoded first and compared with what the meter showed,
 * while made-up readings cover the listed ranges, full-scale values, special contents and unknown
 * codes. Where a test asks for both the Unicode and the ASCII form, the digits have to agree and
 * only the symbols may differ.
 */
#include "appa/display.h"
#include "appa/tables.h"

#include "captured_frames.h"

#include <gtest/gtest.h>

#include <string>

namespace appa {
namespace {

// The count is an integer and decimals says how many digits follow the point, so 5 with 3 becomes
// 0.005: zeros are filled in and a sign stays in front. The cases include both ends of the 24-bit
// count and 7, the most decimals its three-bit field can hold.
TEST(ValueText, PutsThePointWhereTheDecimalsSay) {
    const struct {
        std::int32_t count;
        std::uint8_t decimals;
        const char* text;
    } cases[] = {
        {14127, 4, "1.4127"},      {-1, 4, "-0.0001"},        {0, 1, "0.0"},          {0, 0, "0"},
        {2000, 4, "0.2000"},       {2282, 1, "228.2"},        {-20000, 2, "-200.00"}, {1200, 0, "1200"},
        {8388607, 7, "0.8388607"}, {-8388608, 0, "-8388608"}, {5, 3, "0.005"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_text(c.count, c.decimals), c.text) << c.count << " with " << int(c.decimals);
    }
}

// What the meter's display read for each capture, in the order of captured_frames.
struct Shown {
    const char* main;
    const char* function;
    const char* range;
    bool manual;
    const char* sub; // "" for an unused sub display
    // Differs from the unit in main only for ohms, which the ASCII form spells out.
    const char* ascii_unit;
};
// Matched to the captures by position alone, so an entry added there needs one here at the same
// place.
const Shown captures_shown[] = {
    {"1.4127 V", "DC V", "2 V", false, "", "V"},
    {"196.27 V", "AC V", "200 V", false, "50.0 Hz", "V"},
    {"12.345 V", "DC V", "20 V", true, "", "V"},
    {"0.0001 V", "DC V", "2 V", false, "", "V"},
    {"-0.0001 V", "DC V", "2 V", false, "", "V"},
    {"3.195 V", "DC V", "20 V", false, "", "V"},
    {"0.1049 V", "AC V", "2 V", false, "0.0 Hz", "V"},
    {"122.97 \u03A9", "\u03A9", "200 \u03A9", false, "", "Ohm"},
    {"1.319 V", "Diode", "2 V", true, "", "V"},
    {"0.0 \u03A9", "Continuity", "200 \u03A9", true, "", "Ohm"},
    {"101.3 \u03A9", "Continuity", "200 \u03A9", true, "", "Ohm"},
};

TEST(Displayed, EveryCaptureReadsAsTheMetersDisplay) {
    // ASSERT stops the test here, because a shorter table would be read past its end.
    ASSERT_EQ(test::captured_frames.size(), std::size(captures_shown));
    for (std::size_t i = 0; i < test::captured_frames.size(); ++i) {
        const auto& capture = test::captured_frames[i];
        const Shown& expected = captures_shown[i];
        SCOPED_TRACE(std::string(capture.what));
        const auto frame = capture.bytes;
        const Reading reading =
            decode(std::span<const std::uint8_t, payload_size>(&frame[header_size], payload_size));
        const DisplayedReading shown = displayed(reading, Symbols::unicode);
        EXPECT_EQ(shown.main.shown, expected.main);
        EXPECT_FALSE(shown.main.overload);
        EXPECT_EQ(shown.function, expected.function);
        EXPECT_EQ(shown.range, expected.range);
        EXPECT_EQ(shown.manual, expected.manual);
        EXPECT_EQ(shown.annotation, "");
        EXPECT_EQ(shown.sub ? shown.sub->shown : "", expected.sub);
        EXPECT_EQ(shown.sub_function, *expected.sub ? "Frequency" : "");

        const DisplayedReading ascii = displayed(reading, Symbols::ascii);
        EXPECT_EQ(ascii.main.value, shown.main.value);
        EXPECT_EQ(ascii.main.unit, expected.ascii_unit);
    }
}

// Every range of every function, at the last count below full scale and at full scale. The unit the
// display shows must be the unit the range's label names.
TEST(Displayed, EveryRangeOfEveryFunctionShowsItsUnitAndDigitsAndOL) {
    for (const FunctionInfo& function : functions()) {
        for (std::size_t code = 0; code < function.ranges.size(); ++code) {
            const RangeInfo& range = function.ranges[code];
            SCOPED_TRACE(std::string(function.name) + ", " + std::string(range.label));
            Reading reading;
            reading.rotor = function.rotor;
            reading.blue = function.blue;
            reading.range = static_cast<std::uint8_t>(code);
            // Taken with the range's own decimals: 20000 for 20 V at three, so one count less
            // shows as 19.999 V.
            const auto full = static_cast<std::int32_t>(full_scale_count(range, range.decimals));
            reading.main = {full - 1, range.decimals, range.unit, content_reading};

            const DisplayedReading ascii = displayed(reading, Symbols::ascii);
            const std::string label(range.label);
            // Labels are written as number, space, unit, so the part after the space is the
            // expected unit.
            EXPECT_EQ(ascii.main.unit, label.substr(label.find(' ') + 1));
            EXPECT_EQ(ascii.range, label);
            EXPECT_EQ(ascii.function, function.name);
            const std::string& value = ascii.main.value;
            const auto point = value.find('.');
            // Counts the digits after the point; a value without one must belong to a range with
            // zero decimals, such as 1200 degC.
            EXPECT_EQ(point == std::string::npos ? 0 : value.size() - point - 1, range.decimals) << value;
            EXPECT_EQ(ascii.main.shown, value + " " + ascii.main.unit);
            EXPECT_FALSE(ascii.main.overload);

            const DisplayedReading unicode = displayed(reading, Symbols::unicode);
            for (const std::string& text : {unicode.function, unicode.range, unicode.main.unit}) {
                for (const char* spelling : {"Ohm", "deg", "uF"}) {
                    EXPECT_EQ(text.find(spelling), std::string::npos) << text;
                }
            }
            EXPECT_EQ(unicode.main.value, value);

            // Full scale itself already counts as overload, in both directions. The value is then
            // empty, but the unit is still given.
            for (std::int32_t over : {full, -full}) {
                reading.main.count = over;
                const DisplayedReading overload = displayed(reading, Symbols::unicode);
                EXPECT_TRUE(overload.main.overload);
                EXPECT_EQ(overload.main.shown, "OL");
                EXPECT_EQ(overload.main.value, "");
                EXPECT_EQ(overload.main.unit, unicode.main.unit);
            }
        }
    }
}

TEST(Displayed, SymbolsOfTheUnicodeForm) {
    const struct {
        std::uint8_t unit;
        const char* unicode;
        const char* ascii;
    } cases[] = {
        {0x0B, "k\u03A9", "kOhm"}, {0x08, "\u00B5F", "uF"}, {0x12, "\u00B0C", "degC"},
        {0x13, "\u00B0F", "degF"}, {0x02, "mV", "mV"},      {0x00, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unit_symbol(c.unit, Symbols::unicode), c.unicode);
        EXPECT_EQ(unit_symbol(c.unit, Symbols::ascii), c.ascii);
    }
    // 235 with one decimal is 23.5. The function name gets its degree sign only in the Unicode
    // form; ASCII keeps the name from the table.
    Reading temperature{0x09, 0x00, 0, 0, false, {235, 1, 0x12, content_reading}, {}};
    EXPECT_EQ(displayed(temperature, Symbols::unicode).function, "Temperature \u00B0C");
    EXPECT_EQ(displayed(temperature, Symbols::unicode).main.shown, "23.5 \u00B0C");
    EXPECT_EQ(displayed(temperature, Symbols::ascii).function, "Temperature C");
}

// A content such as Max keeps the value and adds a label, a word such as ProbE or FUSE replaces
// the value, and an unlisted code is named in the annotation. Only a live reading turns into OL.
TEST(Displayed, ContentsOtherThanALiveReading) {
    const struct {
        const char* what;
        Display main;
        const char* shown;
        const char* annotation;
        bool overload;
    } cases[] = {
        {"a held maximum", {3195, 3, 0x01, 0x0D}, "3.195 V", "Max", false},
        {"a maximum at full scale is no OL", {20000, 3, 0x01, 0x0D}, "20.000 V", "Max", false},
        {"a word on the display", {0, 4, 0x01, 0x26}, "ProbE", "", false},
        {"a fuse message", {0, 0, 0x00, 0x28}, "FUSE", "", false},
        {"an unknown content", {12, 3, 0x01, 0x40}, "0.012 V", "Content 0x40", false},
        {"a live reading at full scale", {20000, 3, 0x01, 0x01}, "OL", "", true},
    };
    for (const auto& c : cases) {
        // DC V with range code 1 is the 20 V range, where 20000 counts at three decimals is
        // exactly full scale.
        Reading reading{0x01, 0x01, 0, 1, false, c.main, {}};
        const DisplayedReading shown = displayed(reading, Symbols::unicode);
        EXPECT_EQ(shown.main.shown, c.shown) << c.what;
        EXPECT_EQ(shown.annotation, c.annotation) << c.what;
        EXPECT_EQ(shown.main.overload, c.overload) << c.what;
        EXPECT_FALSE(shown.sub) << c.what;
    }
}

TEST(Displayed, UnknownFunctionsAndRangesAreNamedByTheirCodes) {
    // The table lists blue codes 0 and 1 for rotor 3, but not 2. The unit code is still known, so
    // the value keeps its unit, and without a known range no overload can be found.
    Reading reading{0x03, 0x02, 0, 9, true, {5, 0, 0x0A, content_reading}, {}};
    const DisplayedReading shown = displayed(reading, Symbols::ascii);
    EXPECT_EQ(shown.function, "Function 3/2");
    EXPECT_EQ(shown.range, "range 9");
    EXPECT_EQ(shown.main.shown, "5 Ohm");
}

} // namespace
} // namespace appa
