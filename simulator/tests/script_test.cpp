/*
 * Checks the line parsers, the option parser and the shipped example files. The parser tests are
 * tables of input and expected result that report the failing line, so a new case is usually just
 * a new row. The example tests load real files from the EXAMPLES directory and compare them with
 * the library's function table and answer parser.
 */
#include "script.h"

#include "options.h"

#include "appa/tables.h"

#include <gtest/gtest.h>

#include <set>

namespace appa_sim {
namespace {

using appa::Display;
using appa::Reading;

// The rows cover labels and raw codes, defaults taken from the range, and fields overriding them.
// "Ohm; 20 MOhm; manual; OL" names neither decimals nor unit, so 3, 0x0C and the count 20000 all
// come from the range. "0/0; 0; auto; 0" has no range to draw on and falls back to no decimals and
// no unit.
TEST(Script, ReadsLinesWithDefaultsFromTheRange) {
    const std::pair<std::string, Reading> cases[] = {
        {"DC V; 2 V; auto; 14127", {1, 1, 0, 0, false, {14127, 4, 0x01, 0x01}, {}}},
        {"  DC V ;2 V;auto;  -14127  # a comment", {1, 1, 0, 0, false, {-14127, 4, 0x01, 0x01}, {}}},
        {"AC V; 200 V; auto; 19627; 2; V; Reading; 500; 1; Hz; Frequency",
         {1, 0, 0, 2, false, {19627, 2, 0x01, 0x01}, {500, 1, 0x0F, 0x02}}},
        {"AC mV; 200 mV; manual; 1234; ; ; Max", {2, 0, 0, 1, true, {1234, 2, 0x02, 0x0D}, {}}},
        {"Ohm; 20 MOhm; manual; OL", {3, 0, 0, 5, true, {20000, 3, 0x0C, 0x01}, {}}},
        {"Continuity; 200 Ohm; manual; 0; 1; Ohm; -", {4, 1, 0, 0, true, {0, 1, 0x0A, 0x00}, {}}},
        {"Capacitance; 400 uF; auto; OL; 2", {7, 0, 0, 5, false, {40000, 2, 0x08, 0x01}, {}}},
        {"Temperature F; 2192 degF; auto; 725", {9, 1, 0, 1, false, {725, 0, 0x13, 0x01}, {}}},
        {"Duty; 0; auto; 500; 1; %", {8, 1, 0, 0, false, {500, 1, 0x0E, 0x01}, {}}},
        {"Function 3/2; range 9; manual; 0x7FFFFF; 7; 31; 0xFF; -0x800000; 5; 0x1D; 0x2A",
         {3, 2, 0, 9, true, {0x7FFFFF, 7, 31, 0xFF}, {-0x800000, 5, 0x1D, 0x2A}}},
        {"0/0; 0; auto; 0", {0, 0, 0, 0, false, {0, 0, 0x00, 0x01}, {}}},
        {"DC A; 10 A; auto; 1234; 3; A; Reading; 7",
         {6, 1, 0, 1, false, {1234, 3, 0x03, 0x01}, {7, 0, 0, 0x01}}},
    };
    // Compares whole readings, so a field set by mistake fails as well as a missing one.
    for (const auto& [line, reading] : cases) {
        EXPECT_EQ(parse_reading(line), reading) << line;
    }
}

// Several rows sit just past a limit: 3 and 12 fields, count 8388608, decimals 8, unit 32, rotor
// 256 and range 128. Each must fail in the field it is meant for.
TEST(Script, RejectsLinesWithAReason) {
    const std::pair<std::string, std::string> cases[] = {
        {"DC V; 2 V; auto", "expected 4 to 11 fields"},
        {"DC V; 2 V; auto; 1; 4; V; Reading; 1; 1; Hz; Frequency; 9", "expected 4 to 11 fields"},
        {"DCV; 2 V; auto; 1", "function 'DCV'"},
        {"DC V; 2 kOhm; auto; 1",
         "range '2 kOhm' is not a range of this function (2 V, 20 V, 200 V, 1000 V)"},
        {"DC V; 2 V; automatic; 1", "'auto' or 'manual'"},
        {"DC V; 2 V; auto; 8388608", "count '8388608' is not a number from -8388608 to 8388607"},
        {"DC V; 2 V; auto; 1.5", "count '1.5'"},
        {"DC V; 2 V; auto; 1; 8", "decimals '8'"},
        {"DC V; 2 V; auto; 1; 4; Volt", "unit 'Volt'"},
        {"DC V; 2 V; auto; 1; 4; 32", "unit code '32'"},
        {"DC V; 2 V; auto; 1; 4; V; Live", "content 'Live'"},
        {"DC V; 2 V; auto; 1; 4; V; Reading; ; 1", "the sub display needs its count"},
        {"DC V; range 9; auto; OL", "OL needs a range"},
        {"Duty; 100 %; auto; 1", "give its code"},
        {"Function 256/0; 0; auto; 1", "rotor code '256'"},
        {"DC V; range 128; auto; 1", "range code '128'"},
        {"DC V; 2 V; auto; --1", "count '--1'"},
    };
    for (const auto& [line, reason] : cases) {
        try {
            parse_reading(line);
            // Reached only if nothing was thrown. An exception other than LineError is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "accepted: " << line;
        } catch (const LineError& error) {
            // Looks for part of the message, so the wording around it may change without breaking
            // the test.
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
        }
    }
}

// Bytes may run together without separators and mix upper and lower case, as in "5555000EaB".
TEST(Script, ReadsHexFrames) {
    using Bytes = std::vector<std::uint8_t>;
    const std::pair<std::string, Bytes> cases[] = {
        {"55 55 00 00 AA", {0x55, 0x55, 0x00, 0x00, 0xAA}},
        {"0x55, 0x55,0x00 0x0e  # a comment", {0x55, 0x55, 0x00, 0x0E}},
        {"\t5555000EaB", {0x55, 0x55, 0x00, 0x0E, 0xAB}},
    };
    for (const auto& [line, bytes] : cases) {
        EXPECT_EQ(parse_frame(line), bytes) << line;
    }
    // In turn: a lone digit, letters that are not hex, a prefix with no digits after it, and a
    // sign.
    for (const std::string line : {"55 5", "55 GG", "0x 55", "55 -1"}) {
        EXPECT_THROW(parse_frame(line), LineError) << line;
    }
}

TEST(Options, DefaultsAndValues) {
    const Options defaults = parse_options({});
    EXPECT_EQ(defaults.delay, Milliseconds(100));
    EXPECT_EQ(defaults.source, Source::demo);
    EXPECT_EQ(defaults.meter, MeterKind::appa_109n);
    EXPECT_FALSE(defaults.faults.silent_after);

    // The values differ from the defaults, so an option that is ignored shows up. A truncate
    // length of 0 must survive as a real value, and "1.5" shows that seconds take fractions.
    const Options given =
        parse_options({"--delay", "250", "--silent-after", "1.5", "--silent-for", "2", "--truncate", "3",
                       "--truncate-to", "0", "--frames", "f.hex", "--meter", "modern", "--link", "/tmp/x"});
    EXPECT_EQ(given.delay, Milliseconds(250));
    EXPECT_EQ(given.faults.silent_after, Seconds(1.5));
    EXPECT_EQ(given.faults.silent_for, Seconds(2));
    EXPECT_EQ(given.faults.truncate_every, 3u);
    EXPECT_EQ(given.faults.truncate_to, 0u);
    EXPECT_EQ(given.source, Source::frames);
    EXPECT_EQ(given.file, "f.hex");
    EXPECT_EQ(given.meter, MeterKind::modern);
    EXPECT_EQ(given.link, "/tmp/x");
}

// Sets make repeated modes harmless. Since they must be equal, a function added to the table fails
// this test until the example file has a line for it.
TEST(Examples, ScriptCoversEveryFunction) {
    std::set<std::string> modes;
    for (const auto& reading : load_script(EXAMPLES "/every-function.txt")) {
        modes.insert(appa::to_record(reading).mode);
    }
    std::set<std::string> every_mode;
    for (const auto& function : appa::functions()) {
        every_mode.insert(std::string(function.name));
    }
    EXPECT_EQ(modes, every_mode);
}

// The count is fixed at ten, so adding or removing a captured frame means changing it here.
TEST(Examples, CapturedFramesAreAllReadings) {
    const auto frames = load_frames(EXAMPLES "/captured.txt");
    EXPECT_EQ(frames.size(), 10u);
    for (const auto& frame : frames) {
        // A new parser for each frame keeps leftover bytes of one from completing or spoiling the
        // next.
        appa::AnswerParser parser;
        parser.feed(frame);
        const auto answer = parser.next();
        // Must stop the test on failure, because the next line dereferences the answer.
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->kind, appa::Answer::Kind::reading);
    }
}

} // namespace
} // namespace appa_sim
