// libFuzzer target: the answer parser over any bytes. A finding is a crash, a sanitizer report, or one
// of the parser's promises broken: the same answers in every chunking, each over exactly the bytes it
// came from, a reading that encodes back to those bytes, and record texts of printable ASCII.
#include "appa/protocol.h"
#include "appa/tables.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::span<const std::uint8_t>;

// The abort is what libFuzzer reports as a crash and saves the input for; the line on stderr tells
// which promise it was.
[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

// Unlike assert, this still checks in a build with NDEBUG.
void check(bool kept, const char* promise) {
    if (!kept) {
        broken(promise);
    }
}

// Pieces of the sizes the generator gives, from 1 to 80 bytes.
std::vector<appa::Answer> parse(Bytes stream, std::uint32_t seed) {
    appa::AnswerParser parser;
    std::vector<appa::Answer> answers;
    std::size_t from = 0;
    while (from < stream.size()) {
        // A seed of 0 means the whole stream in one piece; should the generator itself come to 0
        // on the way, the rest goes in one piece too.
        std::size_t piece = stream.size();
        if (seed != 0) {
            // Unsigned arithmetic wraps by definition. The size is taken from the upper half
            // because the low bits of such a generator repeat after short periods.
            seed = seed * 1103515245u + 12345u;
            piece = 1 + (seed >> 16) % 80;
        }
        piece = std::min(piece, stream.size() - from);
        parser.feed(stream.subspan(from, piece));
        from += piece;
        // Emptied after each feed, so that answers are asked for at every cut, as a reader of a
        // serial line would, and not just at the end.
        while (auto answer = parser.next()) {
            answers.push_back(*answer);
        }
    }
    return answers;
}

// The finest chunking there is: every frame is cut at each of its bytes, which random pieces may
// miss.
std::vector<appa::Answer> parse_byte_by_byte(Bytes stream) {
    appa::AnswerParser parser;
    std::vector<appa::Answer> answers;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        parser.feed(stream.subspan(i, 1));
        while (auto answer = parser.next()) {
            answers.push_back(*answer);
        }
    }
    return answers;
}

bool printable(const std::string& text) {
    for (char c : text) {
        // Where char is signed, bytes above 0x7F are negative and fail the first comparison; where
        // it is unsigned, they fail the second.
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

void check_record(const appa::Reading& reading) {
    const appa::ReadingRecord record = appa::to_record(reading);
    for (const std::string* text : {&record.mode, &record.unit, &record.range, &record.main_function,
                                    &record.main_unit, &record.sub_function, &record.sub_unit}) {
        check(printable(*text), "record texts are printable ASCII");
    }
}

void check_answers(Bytes stream, const std::vector<appa::Answer>& answers) {
    std::size_t free_from = 0;
    for (const appa::Answer& answer : answers) {
        // Four header bytes and the checksum come on top of the data: a length of 14 makes a frame
        // of 19 bytes.
        const std::size_t size = answer.length + 5u;
        // Must come before the subspan below, which is undefined for a range outside the stream.
        // free_from is the end of the previous answer, so overlaps fail here as well.
        check(answer.offset >= free_from && answer.offset + size <= stream.size(),
              "answers lie in the stream, one after the other");
        const Bytes frame = stream.subspan(answer.offset, size);
        check(frame[0] == appa::start_byte && frame[1] == appa::start_byte && frame[2] == answer.command &&
                  frame[3] == answer.length,
              "an answer's header is the bytes it came from");
        // The sum is worked out anew from the stream and compared both ways: a good frame called
        // bad breaks the promise as much as a bad one called good.
        const bool sum_right = appa::checksum(frame.first(size - 1)) == frame.back();
        check(sum_right == (answer.kind != appa::Answer::Kind::bad_checksum),
              "an answer checks out over exactly its bytes, unless it says it does not");
        check(!(answer.command == appa::read_all_data && answer.length == 0 && sum_right),
              "an echo of the request is no answer");
        if (answer.kind == appa::Answer::Kind::reading) {
            const auto encoded = appa::encode(answer.reading);
            // With both ends given, std::equal compares the lengths too.
            check(std::equal(encoded.begin(), encoded.end(), frame.begin(), frame.end()),
                  "a reading encodes back to the bytes it came from");
            check(appa::decode(std::span(encoded).subspan<appa::header_size, appa::payload_size>()) ==
                      answer.reading,
                  "decode(encode(r)) == r");
            check(appa::within_tables(answer.reading), "a reading has only codes the tables know");
            check_record(answer.reading);
        }
        free_from = answer.offset + size;
    }
}

// A reading made by hand from the bytes, with fields as wide as the struct allows, not the wire.
void check_hand_made(Bytes bytes) {
    // The fields below reach up to bytes[15].
    if (bytes.size() < 16) {
        return;
    }
    // Four bytes, lowest first. The top one is made unsigned before its shift, since as an int a
    // set high bit would be shifted into the sign.
    const auto count = [&](std::size_t at) {
        return static_cast<std::int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                         static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    // Some bytes serve twice: bytes[4] gives the manual flag and the sub display's decimals, and
    // 14 and 15 are also the top of its count. Decimals can so reach 255, where a decoded frame
    // brings 7 at most.
    const appa::Reading reading{bytes[0],
                                bytes[1],
                                bytes[2],
                                bytes[3],
                                (bytes[4] & 1) != 0,
                                {count(5), bytes[9], bytes[10], bytes[11]},
                                {count(12), bytes[4], bytes[15], bytes[14]}};
    check_record(reading);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes stream(data, size);
    const std::vector<appa::Answer> whole = parse(stream, 0);
    check_answers(stream, whole);
    check(parse_byte_by_byte(stream) == whole, "byte by byte, the same answers as whole");
    // The seed comes from the input alone, so a saved finding is cut the same way when it is run
    // again.
    std::uint32_t seed = 2166136261u;
    for (std::uint8_t byte : stream) {
        seed = (seed ^ byte) * 16777619u;
    }
    for (int chunking = 0; chunking < 3; ++chunking) {
        // The low bit is set because a seed of 0 would feed the stream whole and compare it with
        // itself.
        check(parse(stream, (seed + chunking * 7919u) | 1u) == whole, "in any pieces, the same answers as whole");
    }
    check_hand_made(stream);
    return 0;
}
