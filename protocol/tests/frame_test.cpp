/*
 * Feeds captured and hand-built byte streams to the answer parser and the frame scanner, and
 * checks what comes out, where it began and how many bytes stay buffered. A stream is joined from
 * parts, cut, fed piece by piece and drained after each piece; answers become short strings, so
 * one comparison covers their number, kind and order. Where the cuts fall must not matter. A frame
 * is two start bytes, a command, a length, the data and a checksum, the low byte of the sum of all
 * before it: 55 55 7F 00 adds up to 0x129 and ends in 29.
 */
#include "appa/protocol.h"
#include "captured_frames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace appa {
namespace {

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> bytes;
    for (const auto& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// Of a reading only the main count goes into the text, without its decimals, so 1.4127 V becomes
// "reading 14127". A wrong unit or sub display does not show here.
std::string describe(const Answer& answer) {
    char text[40];
    switch (answer.kind) {
    case Answer::Kind::reading:
        std::snprintf(text, sizeof text, "reading %d", static_cast<int>(answer.reading.main.count));
        break;
    case Answer::Kind::unsupported_meter:
        std::snprintf(text, sizeof text, "unsupported %02X", answer.length);
        break;
    case Answer::Kind::unrecognised:
        std::snprintf(text, sizeof text, "unrecognised %02X/%02X", answer.command, answer.length);
        break;
    case Answer::Kind::bad_checksum:
        std::snprintf(text, sizeof text, "bad checksum");
        break;
    }
    return text;
}

std::vector<std::string> drain(AnswerParser& parser) {
    std::vector<std::string> seen;
    // One feed can complete several answers, so next() is called until it comes back empty. The
    // parser is taken by reference and keeps an unfinished frame for the next feed.
    while (auto answer = parser.next()) {
        seen.push_back(describe(*answer));
    }
    return seen;
}

// Feeds the stream in pieces cut at the given offsets, collecting answers after every piece.
std::vector<std::string> parse(const std::vector<std::uint8_t>& stream,
                               const std::vector<std::size_t>& cuts) {
    AnswerParser parser;
    std::vector<std::string> seen;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        // The last piece runs to the end of the stream: 19 bytes cut at 10 give 0 to 10 and 10 to
        // 19. Cuts must ascend and stay within the stream, since to - from is unsigned and would
        // wrap.
        const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
        parser.feed(std::span(stream).subspan(from, to - from));
        auto more = drain(parser);
        seen.insert(seen.end(), more.begin(), more.end());
        from = to;
    }
    return seen;
}

// Must stay above the case table, as must the request below: globals of one file are initialised
// in the order they are defined, and the table reads both while it is being built.
const auto dc_1_4127 = test::capture("1.4127 V DC");
const auto ac_196_27 = test::capture("196.27 V AC at 50.0 Hz");

// The 1.4127 V answer with one byte of its payload changed, and its checksum made right again.
std::vector<std::uint8_t> with_payload_byte(std::size_t index, std::uint8_t value) {
    // Header and checksum are left out, which leaves 14 bytes, so index may be 0 to 13.
    std::vector<std::uint8_t> payload(dc_1_4127.begin() + header_size, dc_1_4127.end() - 1);
    payload[index] = value;
    // With the old checksum a changed payload would fail the sum, and the case would say nothing
    // about how the payload itself is judged.
    return make_frame(read_all_data, payload);
}
const std::vector<std::uint8_t> request(request_frame.begin(), request_frame.end());

// The answers are describe() texts in the order expected; an empty list means the parser must give
// nothing at all, not even a bad checksum.
struct StreamCase {
    std::string what;
    std::vector<std::uint8_t> stream;
    std::vector<std::string> answers;
};

// In the payload, byte 0 is the rotor, 1 blue, 3 the range with manual in its top bit, 4 to 6 the
// main count, low byte first, 7 the unit times 8 plus the decimals, 8 the content; 9 to 13 repeat
// this for the sub display. So 0x84 is range 4, manual, and F4 01 00 71 is 500 with unit 0x0E and
// one decimal. A length may be 64 at most: 0x41 starts no frame, while 0x30 may, and would need 53
// bytes where 24 come.
const std::vector<StreamCase> stream_cases{
    {"a frame alone", dc_1_4127, {"reading 14127"}},
    {"garbage before the frame", join({parse_hex("00 FF 13 AA 0E 2D"), dc_1_4127}), {"reading 14127"}},
    {"single start bytes in the garbage", join({parse_hex("55 00 55 AA 55"), dc_1_4127}), {"reading 14127"}},
    {"start byte three times", join({parse_hex("55"), dc_1_4127}), {"reading 14127"}},
    {"start byte four times", join({parse_hex("55 55"), dc_1_4127}), {"reading 14127"}},
    {"start byte five times", join({parse_hex("55 55 55"), dc_1_4127}), {"reading 14127"}},
    {"echo of the request before the answer", join({request, dc_1_4127}), {"reading 14127"}},
    {"an echo alone", request, {}},
    {"two answers back to back", join({dc_1_4127, ac_196_27}), {"reading 14127", "reading 19627"}},
    {"a bad checksum, then a good frame",
     join({parse_hex(test::bad_checksum_frame), dc_1_4127}),
     {"bad checksum", "reading 14127"}},
    {"length byte beyond the cap", join({parse_hex("55 55 00 FF"), dc_1_4127}), {"reading 14127"}},
    {"length byte one beyond the cap", join({parse_hex("55 55 00 41 00"), dc_1_4127}), {"reading 14127"}},
    {"false start promising more than ever comes",
     join({parse_hex("55 55 00 30 01"), dc_1_4127}),
     {"reading 14127"}},
    {"answer cut short, then a whole one",
     join({std::vector(dc_1_4127.begin(), dc_1_4127.begin() + 10), dc_1_4127}),
     {"reading 14127"}},
    {"frame at the data cap", make_frame(0x00, std::vector<std::uint8_t>(64, 0x20)), {"unrecognised 00/40"}},
    {"10x answer", make_frame(0x00, std::vector<std::uint8_t>(0x29, 0x01)), {"unsupported 29"}},
    {"modern read-information answer",
     join({make_frame(0x00, std::vector<std::uint8_t>(0x34, 0x20)), dc_1_4127}),
     {"unsupported 34", "reading 14127"}},
    {"500 series answer", make_frame(0x00, std::vector<std::uint8_t>(0x36, 0x00)), {"unsupported 36"}},
    {"modern success answer", parse_hex("55 55 7F 00 29"), {"unrecognised 7F/00"}},
    {"display record under another command",
     make_frame(0x01, std::span(dc_1_4127).subspan(header_size, payload_size)),
     {"unrecognised 01/0E"}},
    // Overlapping frames that both check out: the earlier one, however the bytes come.
    {"a frame with another inside it", parse_hex("55 55 55 02 00 AC AD"), {"unrecognised 55/02"}},
    {"an echo inside an answer",
     make_frame(read_all_data, parse_hex("01 01 00 00 01 55 55 00 00 AA 00 00 00 00")),
     {"reading 5592321"}},
    // The same, but the record around the echo has main content 0xAA, which no 109N sends.
    {"an echo inside a display record with an unknown content",
     parse_hex("55 55 00 0E 01 01 00 00 55 55 00 00 AA 00 00 00 00 00 0E"),
     {}},
    // A bad frame whose last four bytes start a frame of 64 data bytes, which never come.
    {"a false start inside a bad frame",
     join({parse_hex("55 55 55 00 40"), dc_1_4127}),
     {"bad checksum", "reading 14127"}},
    // The first 12 bytes of the 122.97 Ohm answer and the first 7 of the next pass the sum by chance;
    // the main content of that frame would be 0x55.
    {"answer cut short that passes the sum with the next",
     join({parse_hex("55 55 00 0E 03 00 00 00 09 30 00 52"), dc_1_4127}),
     {"reading 14127"}},
    {"a request cut short, whose checksum would be the next frame's first byte",
     join({parse_hex("55 55 00 00"), dc_1_4127}),
     {"reading 14127"}},
    {"a function outside the tables", with_payload_byte(0, 0x0A), {}},
    {"a range beyond the function's", with_payload_byte(3, 0x04), {}},
    {"a range beyond the function's, manual", with_payload_byte(3, 0x84), {}},
    {"a main unit outside the tables", with_payload_byte(7, 0x1E << 3 | 4), {}},
    {"a main content outside the tables", with_payload_byte(8, 0x05), {}},
    {"a sub unit outside the tables", with_payload_byte(12, 0x1F << 3), {}},
    {"a sub content outside the tables", with_payload_byte(13, 0xFF), {}},
    {"the duty factor, whose ranges nobody lists, in range 9",
     make_frame(read_all_data, parse_hex("08 01 00 09 F4 01 00 71 01 00 00 00 00 00")),
     {"reading 500"}},
};

// The two-piece runs put a cut at each inner offset, so inside the header, the payload and before
// the checksum. A decision taken too early on part of a frame shows up as different answers in one
// of the runs.
TEST(AnswerParser, ResynchronisesTheSameWayHoweverTheBytesAreChunked) {
    for (const auto& c : stream_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse(c.stream, {}), c.answers) << "in one piece";
        std::vector<std::size_t> every_byte;
        for (std::size_t i = 1; i < c.stream.size(); ++i) {
            every_byte.push_back(i);
        }
        EXPECT_EQ(parse(c.stream, every_byte), c.answers) << "byte by byte";
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            EXPECT_EQ(parse(c.stream, {cut}), c.answers) << "cut at " << cut;
        }
    }
}

TEST(AnswerParser, GivesNothingBeforeTheLastByteOfAFrame) {
    AnswerParser parser;
    // All but the checksum: the payload is complete, but nothing has confirmed it yet.
    parser.feed(std::span(dc_1_4127).first(answer_size - 1));
    EXPECT_FALSE(parser.next());
    parser.feed(std::span(dc_1_4127).last(1));
    auto answer = parser.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, Answer::Kind::reading);
    // A frame that has been given is used up and must not come a second time.
    EXPECT_FALSE(parser.next());
}

// Each of these once held the answer behind it back until 69 bytes from its second byte had come.
TEST(AnswerParser, GivesTheAnswerBehindAFalseStartAtOnce) {
    // From the second byte on, the stream reads as a header that needs length + 1 more bytes, but
    // only the 19 of the answer follow. Length 0x12 would be filled exactly; from 0x13 up to the
    // cap of 0x40 the frame stays unfinished. The first five bytes are also a frame with command
    // 55 and no data, whose sum 0xFF matches none of these lengths, hence the bad checksum.
    for (int length = 0x13; length <= 0x40; ++length) {
        const auto stream = join({parse_hex("55 55 55 00"), {static_cast<std::uint8_t>(length)}, dc_1_4127});
        SCOPED_TRACE(length);
        std::vector<std::size_t> every_byte;
        for (std::size_t i = 1; i < stream.size(); ++i) {
            every_byte.push_back(i);
        }
        const std::vector<std::string> answers{"bad checksum", "reading 14127"};
        EXPECT_EQ(parse(stream, {}), answers);
        EXPECT_EQ(parse(stream, every_byte), answers);
    }
}

TEST(AnswerParser, AMegabyteOfStartBytesKeepsOnlyWhatMayStartAFrame) {
    // Any four of these bytes read as a header with length 0x55, or 85, which is beyond the cap of
    // 64. Only the last three bytes, whose length has not come, can still start a frame.
    const std::vector<std::uint8_t> start_bytes(1 << 20, start_byte);
    for (std::size_t piece : {start_bytes.size(), std::size_t{69}}) {
        SCOPED_TRACE(piece);
        std::vector<std::size_t> cuts;
        // For the whole megabyte this adds no cut; for pieces of 69 bytes, the size of the largest
        // frame, the last piece is shorter.
        for (std::size_t cut = piece; cut < start_bytes.size(); cut += piece) {
            cuts.push_back(cut);
        }
        EXPECT_EQ(parse(start_bytes, cuts), std::vector<std::string>{});
        FrameScanner scanner;
        scanner.feed(start_bytes);
        EXPECT_FALSE(scanner.next());
        EXPECT_EQ(scanner.buffered(), 3u) << "55 55 55 may begin a header";
    }
    EXPECT_EQ(parse(join({start_bytes, dc_1_4127}), {start_bytes.size()}),
              std::vector<std::string>{"reading 14127"});
}

TEST(AnswerParser, TellsWhereEachAnswerBegan) {
    AnswerParser parser;
    // The garbage and the echo give no answer but still count: 2 + 5 = 7 for the first, then 7 +
    // 19 + 1 = 27 for the second.
    const auto stream = join({parse_hex("00 55"), request, dc_1_4127, parse_hex("13"), ac_196_27});
    parser.feed(stream);
    std::vector<std::size_t> offsets;
    while (auto answer = parser.next()) {
        offsets.push_back(answer->offset);
    }
    EXPECT_EQ(offsets, (std::vector<std::size_t>{7, 27}));
    // Without the reset the next answer would begin at 27 + 19 = 46.
    parser.reset();
    parser.feed(dc_1_4127);
    EXPECT_EQ(parser.next()->offset, 0u) << "counted afresh after a reset";
}

TEST(FrameScanner, KeepsOnlyAPossibleStartOfGarbage) {
    FrameScanner scanner;
    std::vector<std::uint8_t> garbage(5000);
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        // The remainder is at most 0x54, so the start byte 0x55 never occurs and nothing is worth
        // keeping.
        garbage[i] = static_cast<std::uint8_t>(i * 7 % 0x55);
    }
    scanner.feed(garbage);
    EXPECT_FALSE(scanner.next());
    EXPECT_EQ(scanner.buffered(), 0u);
    scanner.feed(parse_hex("13 55"));
    EXPECT_FALSE(scanner.next());
    EXPECT_EQ(scanner.buffered(), 1u);
}

TEST(Frame, RequestIsTheEmptyReadAllDataFrame) {
    EXPECT_EQ(make_frame(read_all_data, {}), request);
    // The sum takes in the start bytes: 0x55 + 0x55 + 0 + 0 = 0xAA.
    EXPECT_EQ(checksum(std::span(request_frame).first(4)), request_frame[4]);
}

} // namespace
} // namespace appa
