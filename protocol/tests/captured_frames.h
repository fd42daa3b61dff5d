// What the frames captured from a real 109N mean, and one frame built by hand from its rules. The
// captures themselves are the simulator's example file, read here in its order.
#pragma once

#include "appa/hex.h"
#include "appa/protocol.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace appa::test {

// Pairs a frame's bytes with both results expected from them: the decoded Reading and the record
// built from it.
struct CapturedFrame {
    std::string_view what;
    // Left empty in meanings for a captured frame; read_captured_frames fills it from the file.
    std::vector<std::uint8_t> bytes;
    Reading reading;
    ReadingRecord record;
};

// Stands for the sub display of a reading that uses only its main one.
constexpr Display blank{0, 0, 0x00, 0x00};

// Order matters: entries without bytes take the file's frames one after another. In the hand-built
// frame, 81 is range 1 with the manual bit, 39 30 00 is the count 12345, and 0B is unit 1 with
// three decimals.
inline const std::vector<CapturedFrame> meanings{
    {"1.4127 V DC",
     {},
     {1, 1, 0, 0, false, {14127, 4, 0x01, 0x01}, blank},
     {"DC V", "V", "2 V auto", "Reading", "V", "", "", 14127, 0, 4, 0, 0}},
    {"196.27 V AC at 50.0 Hz",
     {},
     {1, 0, 0, 2, false, {19627, 2, 0x01, 0x01}, {500, 1, 0x0F, 0x02}},
     {"AC V", "V", "200 V auto", "Reading", "V", "Frequency", "Hz", 19627, 500, 2, 1, 0}},
    {"12.345 V DC, manual range (built by hand)",
     parse_hex("55 55 00 0E 01 01 00 81 39 30 00 0B 01 00 00 00 00 00 B0"),
     {1, 1, 0, 1, true, {12345, 3, 0x01, 0x01}, blank},
     {"DC V", "V", "20 V manual", "Reading", "V", "", "", 12345, 0, 3, 0, 0}},
    {"0.0001 V DC",
     {},
     {1, 1, 0, 0, false, {1, 4, 0x01, 0x01}, blank},
     {"DC V", "V", "2 V auto", "Reading", "V", "", "", 1, 0, 4, 0, 0}},
    {"-0.0001 V DC",
     {},
     {1, 1, 0, 0, false, {-1, 4, 0x01, 0x01}, blank},
     {"DC V", "V", "2 V auto", "Reading", "V", "", "", -1, 0, 4, 0, 0}},
    {"3.195 V DC",
     {},
     {1, 1, 0, 1, false, {3195, 3, 0x01, 0x01}, blank},
     {"DC V", "V", "20 V auto", "Reading", "V", "", "", 3195, 0, 3, 0, 0}},
    {"0.1049 V AC at 0.0 Hz",
     {},
     {1, 0, 0, 0, false, {1049, 4, 0x01, 0x01}, {0, 1, 0x0F, 0x02}},
     {"AC V", "V", "2 V auto", "Reading", "V", "Frequency", "Hz", 1049, 0, 4, 1, 0}},
    {"122.97 Ohm",
     {},
     {3, 0, 0, 0, false, {12297, 2, 0x0A, 0x01}, blank},
     {"Ohm", "Ohm", "200 Ohm auto", "Reading", "Ohm", "", "", 12297, 0, 2, 0, 0}},
    {"diode 1.319 V",
     {},
     {4, 0, 0, 0, true, {1319, 3, 0x01, 0x01}, blank},
     {"Diode", "V", "2 V manual", "Reading", "V", "", "", 1319, 0, 3, 0, 0}},
    {"continuity 0.0 Ohm, main content none",
     {},
     {4, 1, 0, 0, true, {0, 1, 0x0A, 0x00}, blank},
     {"Continuity", "Ohm", "200 Ohm manual", "", "Ohm", "", "", 0, 0, 1, 0, 0}},
    {"continuity 101.3 Ohm",
     {},
     {4, 1, 0, 0, true, {1013, 1, 0x0A, 0x01}, blank},
     {"Continuity", "Ohm", "200 Ohm manual", "Reading", "Ohm", "", "", 1013, 0, 1, 0, 0}},
};

// The captures with their meanings; the frame built by hand keeps its bytes above.
inline std::vector<CapturedFrame> read_captured_frames() {
    // A file that cannot be opened yields no lines and so ends in the count error below.
    std::ifstream file(CAPTURES);
    std::vector<std::vector<std::uint8_t>> captures;
    std::string line;
    while (std::getline(file, line)) {
        // Blank lines and lines holding only a comment parse to no bytes and are skipped.
        if (auto frame = parse_hex(line); !frame.empty()) {
            captures.push_back(frame);
        }
    }
    std::vector<CapturedFrame> frames = meanings;
    auto capture = captures.begin();
    for (auto& frame : frames) {
        // An entry with bytes of its own is passed over without using up a capture.
        if (frame.bytes.empty() && capture != captures.end()) {
            frame.bytes = *capture++;
        }
    }
    // One of the eleven meanings brings its own bytes, so ten captures are expected. The second
    // condition catches captures left over when more meanings carry bytes.
    if (captures.size() + 1 != frames.size() || capture != captures.end()) {
        throw std::runtime_error(CAPTURES " holds " + std::to_string(captures.size()) + " frames, not " +
                                 std::to_string(frames.size() - 1));
    }
    return frames;
}

// Has to come after meanings, which its initialiser copies. An exception during this
// initialisation cannot be caught by a test and ends the program.
inline const std::vector<CapturedFrame> captured_frames = read_captured_frames();

// The text must equal an entry's description exactly. The reference points into captured_frames,
// so it stays valid after the call.
inline const std::vector<std::uint8_t>& capture(std::string_view what) {
    for (const auto& frame : captured_frames) {
        if (frame.what == what) {
            return frame.bytes;
        }
    }
    throw std::invalid_argument("no capture of " + std::string(what));
}

// Published for -1.3192 V, but its last byte should be 0x0A: a test vector typed by hand.
inline constexpr std::string_view bad_checksum_frame =
    "55 55 00 0E 01 01 00 00 78 CC FF 0C 01 00 00 00 00 00 FF";

} // namespace appa::test
