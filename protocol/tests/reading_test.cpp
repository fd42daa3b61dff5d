/*
 * Checks the way between a frame's payload and a Reading in both directions, and the tables that
 * give a reading its meaning. Captured frames go through the parser and back through encode().
 * Made-up readings go through encode() and decode() alone, because the parser gives no answer for
 * codes outside the tables. The remaining tests tie overload() and the lookups to the ranges: a
 * count is held against the full scale times ten to the power of the decimals sent.
 */
#include "appa/protocol.h"
#include "appa/tables.h"
#include "captured_frames.h"

#include <gtest/gtest.h>

#include <string>

namespace appa {
namespace {

// Also checks that the bytes hold no second answer. It uses EXPECT since ASSERT cannot be used in
// a function that returns a value; callers must test the result before they read it.
std::optional<Answer> parse_one(const std::vector<std::uint8_t>& bytes) {
    AnswerParser parser;
    parser.feed(bytes);
    auto answer = parser.next();
    EXPECT_FALSE(parser.next());
    return answer;
}

TEST(Reading, CapturedFramesDecodeAndEncodeBack) {
    for (const auto& frame : test::captured_frames) {
        SCOPED_TRACE(frame.what);
        const auto& bytes = frame.bytes;
        auto answer = parse_one(bytes);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->kind, Answer::Kind::reading);
        EXPECT_EQ(answer->reading, frame.reading);
        const auto encoded = encode(frame.reading);
        // encode() gives a whole frame, so this compares the header and checksum too, not just the
        // payload.
        EXPECT_EQ(std::vector(encoded.begin(), encoded.end()), bytes);
    }
}

TEST(Reading, FrameWithWrongChecksumIsRejected) {
    auto answer = parse_one(parse_hex(test::bad_checksum_frame));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, Answer::Kind::bad_checksum);
}

// Takes bytes 4 to 17 and skips the checksum, so a reading with codes the parser would turn down
// can still make the round trip.
Reading decode_frame(const std::array<std::uint8_t, answer_size>& frame) {
    return decode(std::span(frame).subspan<header_size, payload_size>());
}

TEST(Reading, RoundTripsOverEveryFunctionAndRange) {
    // The last two are the limits of a signed three-byte count; with -1 and -12345 they check that
    // the sign is carried over.
    const std::int32_t counts[] = {0, 1, -1, 12345, -12345, 0x7FFFFF, -0x800000};
    for (const auto& function : functions()) {
        // A function without ranges, such as the duty factor, still gets one pass with range 0;
        // without the max() it would be left out.
        for (std::uint8_t range = 0; range < std::max<std::size_t>(function.ranges.size(), 1); ++range) {
            for (bool manual : {false, true}) {
                for (std::int32_t count : counts) {
                    Reading reading{function.rotor, function.blue, 0, range, manual, {}, {}};
                    if (range < function.ranges.size()) {
                        const RangeInfo& info = function.ranges[range];
                        reading.main = {count, info.decimals, info.unit, content_reading};
                    } else {
                        reading.main = {count, 1, 0x0E, content_reading};
                    }
                    // The sign is turned so that swapped displays show up for the larger counts.
                    // Dividing by 3 keeps the value in three bytes: -0x800000 merely negated would
                    // be one too many.
                    reading.sub = {-count / 3, 1, 0x0F, content_frequency};
                    SCOPED_TRACE(std::string(function.name) + " range " + std::to_string(range) + " count " +
                                 std::to_string(count));
                    EXPECT_EQ(decode_frame(encode(reading)), reading);
                    const Reading decoded = decode_frame(encode(reading));
                    EXPECT_EQ(find_function(decoded.rotor, decoded.blue)->function, function.function);
                }
            }
        }
    }
}

// The main count runs from -0x800000 at code 0 to 0x7FFFFF at code 255, and puts each value into
// each of its three bytes. Range and manual share a byte, so code 0x84 is range 4, manual.
// Decimals have 3 bits and the unit 5. In the sub display decimals, unit and content run the other
// way; x and 7 - x, 31 - x or 255 - x are never equal, so mixed-up displays cannot pass.
TEST(Reading, RoundTripsOverEveryCodeOfEachByte) {
    for (int code = 0; code < 256; ++code) {
        const auto byte = static_cast<std::uint8_t>(code);
        const auto low = static_cast<std::uint8_t>(code & 0x7F);
        const Reading reading{byte,
                              static_cast<std::uint8_t>(255 - code),
                              byte,
                              low,
                              code >= 128,
                              {code * 0x10101 - 0x800000, static_cast<std::uint8_t>(code & 7),
                               static_cast<std::uint8_t>(code & 31), byte},
                              {-code, static_cast<std::uint8_t>(7 - (code & 7)),
                               static_cast<std::uint8_t>(31 - (code & 31)),
                               static_cast<std::uint8_t>(255 - code)}};
        SCOPED_TRACE(code);
        EXPECT_EQ(decode_frame(encode(reading)), reading);
    }
}

// Overload needs a known range, the range's own unit and a size, whatever the sign, that reaches
// full scale: 20000 with 2 decimals is 200.00 and counts, 19999 does not. The decimals sent
// decide, so 2000 with 3 decimals is 2 V. The smallest count is written as -0x7FFFFFFF - 1 because
// 0x80000000 does not fit an int.
TEST(Reading, OverloadIsAReadingAtTheFullScaleOfItsRange) {
    struct Case {
        std::string what;
        Reading reading;
        bool overload;
    };
    const Case cases[] = {
        {"200 Ohm at 200.00", {3, 0, 0, 0, false, {20000, 2, 0x0A, 0x01}, {}}, true},
        {"200 Ohm at 199.99", {3, 0, 0, 0, false, {19999, 2, 0x0A, 0x01}, {}}, false},
        {"20 MOhm at 20.000", {3, 0, 0, 5, false, {20000, 3, 0x0C, 0x01}, {}}, true},
        {"continuity at 200.0", {4, 1, 0, 0, true, {2000, 1, 0x0A, 0x01}, {}}, true},
        {"continuity at 199.9", {4, 1, 0, 0, true, {1999, 1, 0x0A, 0x01}, {}}, false},
        {"2 V DC at -2.0000", {1, 1, 0, 0, false, {-20000, 4, 0x01, 0x01}, {}}, true},
        {"2 V at 2.000 with fewer decimals sent", {1, 1, 0, 0, false, {2000, 3, 0x01, 0x01}, {}}, true},
        {"repeated unit code of Ohm", {3, 0, 0, 0, false, {20000, 2, 0x1B, 0x01}, {}}, true},
        {"main display showing Hz in AC V", {1, 0, 0, 2, false, {5000, 1, 0x0F, 0x02}, {}}, false},
        {"no unit", {1, 1, 0, 0, false, {20000, 4, 0x00, 0x01}, {}}, false},
        {"range code without a known range", {1, 1, 0, 9, false, {900000, 1, 0x01, 0x01}, {}}, false},
        {"duty factor", {8, 1, 0, 0, false, {1000, 1, 0x0E, 0x01}, {}}, false},
        {"unknown function", {0, 0, 0, 0, false, {900000, 0, 0x01, 0x01}, {}}, false},
        // Built by hand: the wire brings at most 7 decimals.
        {"200 Ohm with 17 decimals", {3, 0, 0, 0, false, {20000, 17, 0x0A, 0x01}, {}}, false},
        {"200 Ohm with 255 decimals at the largest count",
         {3, 0, 0, 0, false, {0x7FFFFFFF, 255, 0x0A, 0x01}, {}},
         false},
        {"2 V with 20 decimals at the smallest count",
         {1, 1, 0, 0, false, {-0x7FFFFFFF - 1, 20, 0x01, 0x01}, {}},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reading.overload(), c.overload) << c.what;
    }
}

TEST(Tables, RangeLabelsAgreeWithTheirUnitAndFullScale) {
    for (const auto& function : functions()) {
        for (const auto& range : function.ranges) {
            EXPECT_EQ(range.label,
                      std::to_string(range.full_scale) + " " + std::string(unit_text(range.unit)))
                << function.name;
            // Full scale must fit the three-byte count, or overload could never be reached; the
            // next check asks for at least four digits. At two decimals 200 Ohm gives 20000.
            EXPECT_LE(full_scale_count(range, range.decimals), 0x7FFFFF) << range.label;
            EXPECT_GE(full_scale_count(range, range.decimals), 1000) << range.label;
        }
    }
}

TEST(Tables, FullScaleWithMoreDecimalsThanTheWireBringsIsBeyondAnyCount) {
    const RangeInfo& range = *find_range(3, 0, 0);
    // 200 times ten to the 10th is already past 32 bits, and to the 17th past 64. Wrapped
    // arithmetic could give a small number, for 64 decimals even 0, and make an ordinary count
    // look like an overload.
    for (int decimals : {10, 17, 18, 19, 64, 255}) {
        EXPECT_GT(full_scale_count(range, static_cast<std::uint8_t>(decimals)), std::int64_t{0x7FFFFFFF})
            << decimals;
    }
    Reading reading{3, 0, 0, 0, false, {20000, 17, 0x0A, content_reading}, {}};
    EXPECT_EQ(to_record(reading).main_function, "Reading");
}

TEST(Tables, EveryFunctionHasOneCodePair) {
    for (const auto& function : functions()) {
        // Comparing addresses shows that the lookup finds this very entry; if two entries shared a
        // code pair, one of them would fail. The loop variable must stay a reference, since a copy
        // has another address.
        EXPECT_EQ(find_function(function.rotor, function.blue), &function) << function.name;
        EXPECT_EQ(find_function(function.function), &function) << function.name;
    }
    EXPECT_EQ(find_function(0, 0), nullptr);
    EXPECT_EQ(find_function(Function::unknown), nullptr);
}

} // namespace
} // namespace appa
