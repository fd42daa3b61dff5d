// Figures, not verdicts: how fast the answer parser takes bytes that hold no reading, fed whole and in
// pieces of one largest frame; the pieces are the baseline, since there the buffer never grows.
#include "appa/protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The best of five runs, in seconds: the machine is shared.
double seconds_to_parse(const std::vector<std::uint8_t>& stream, std::size_t piece, std::size_t& found) {
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        appa::AnswerParser parser;
        const auto started = Clock::now();
        std::size_t answers = 0;
        for (std::size_t from = 0; from < stream.size(); from += piece) {
            parser.feed(std::span(stream).subspan(from, std::min(piece, stream.size() - from)));
            while (parser.next()) {
                ++answers;
            }
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - started).count());
        found = answers;
    }
    return best;
}

void measure(const char* what, const std::vector<std::uint8_t>& stream) {
    std::size_t found_whole = 0;
    std::size_t found_in_pieces = 0;
    const double whole = seconds_to_parse(stream, stream.size(), found_whole);
    const double pieces = seconds_to_parse(stream, appa::max_frame_size, found_in_pieces);
    if (found_whole != found_in_pieces) {
        std::printf("%s: %zu answers whole, but %zu in pieces\n", what, found_whole, found_in_pieces);
    }
    const double megabytes = static_cast<double>(stream.size()) / (1 << 20);
    std::printf("%s: whole %.1f MB/s, in %zu-byte feeds %.1f MB/s; whole takes %.2f x the time of the "
                "feeds (goal: at most 2)\n",
                what, megabytes / whole, appa::max_frame_size, megabytes / pieces, whole / pieces);
}

} // namespace

int main() {
    const std::size_t size = 1 << 20;
    measure("1 MB of 55", std::vector<std::uint8_t>(size, appa::start_byte));
    // Every fourth byte starts a header that promises 64 data bytes: the most unfinished frames at once.
    std::vector<std::uint8_t> false_starts;
    while (false_starts.size() < size) {
        false_starts.insert(false_starts.end(), {0x55, 0x55, 0x01, 0x40});
    }
    measure("1 MB of 55 55 01 40", false_starts);
    return 0;
}
