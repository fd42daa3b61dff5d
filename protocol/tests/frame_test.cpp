#include "appa/protocol.h"
#include "captured_frames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace appa {
namespace {

using test::hex;

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> bytes;
    for (const auto& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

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
        const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
        parser.feed(std::span(stream).subspan(from, to - from));
        auto more = drain(parser);
        seen.insert(seen.end(), more.begin(), more.end());
        from = to;
    }
    return seen;
}

const auto dc_1_4127 = hex("55 55 00 0E 01 01 00 00 2F 37 00 0C 01 00 00 00 00 00 2D");
const auto ac_196_27 = hex("55 55 00 0E 01 00 00 02 AB 4C 00 0A 01 F4 01 00 79 02 2D");
const std::vector<std::uint8_t> request(request_frame.begin(), request_frame.end());

struct StreamCase {
    std::string what;
    std::vector<std::uint8_t> stream;
    std::vector<std::string> answers;
};

const std::vector<StreamCase> stream_cases{
    {"a frame alone", dc_1_4127, {"reading 14127"}},
    {"garbage before the frame", join({hex("00 FF 13 AA 0E 2D"), dc_1_4127}), {"reading 14127"}},
    {"single start bytes in the garbage", join({hex("55 00 55 AA 55"), dc_1_4127}), {"reading 14127"}},
    {"start byte three times", join({hex("55"), dc_1_4127}), {"reading 14127"}},
    {"start byte four times", join({hex("55 55"), dc_1_4127}), {"reading 14127"}},
    {"start byte five times", join({hex("55 55 55"), dc_1_4127}), {"reading 14127"}},
    {"echo of the request before the answer", join({request, dc_1_4127}), {"reading 14127"}},
    {"an echo alone", request, {}},
    {"two answers back to back", join({dc_1_4127, ac_196_27}), {"reading 14127", "reading 19627"}},
    {"a bad checksum, then a good frame",
     join({hex(test::bad_checksum_frame), dc_1_4127}),
     {"bad checksum", "reading 14127"}},
    {"length byte beyond the cap", join({hex("55 55 00 FF"), dc_1_4127}), {"reading 14127"}},
    {"length byte one beyond the cap", join({hex("55 55 00 41 00"), dc_1_4127}), {"reading 14127"}},
    {"false start promising more than ever comes",
     join({hex("55 55 00 30 01"), dc_1_4127}),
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
    {"modern success answer", hex("55 55 7F 00 29"), {"unrecognised 7F/00"}},
    {"display record under another command",
     make_frame(0x01, std::span(dc_1_4127).subspan(header_size, payload_size)),
     {"unrecognised 01/0E"}},
};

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
    parser.feed(std::span(dc_1_4127).first(answer_size - 1));
    EXPECT_FALSE(parser.next());
    parser.feed(std::span(dc_1_4127).last(1));
    auto answer = parser.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, Answer::Kind::reading);
    EXPECT_FALSE(parser.next());
}

TEST(FrameScanner, KeepsOnlyAPossibleStartOfGarbage) {
    FrameScanner scanner;
    std::vector<std::uint8_t> garbage(5000);
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<std::uint8_t>(i * 7 % 0x55);
    }
    scanner.feed(garbage);
    EXPECT_FALSE(scanner.next());
    EXPECT_EQ(scanner.buffered(), 0u);
    scanner.feed(hex("13 55"));
    EXPECT_FALSE(scanner.next());
    EXPECT_EQ(scanner.buffered(), 1u);
}

TEST(Frame, RequestIsTheEmptyReadAllDataFrame) {
    EXPECT_EQ(make_frame(read_all_data, {}), request);
    EXPECT_EQ(checksum(std::span(request_frame).first(4)), request_frame[4]);
}

} // namespace
} // namespace appa
