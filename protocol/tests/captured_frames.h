// Frames captured from a real 109N (and one built by hand from its rules), with what they mean.
#pragma once

#include "appa/protocol.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace appa::test {

inline std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (nibble < 0) {
            continue;
        }
        if (high < 0) {
            high = nibble;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    return bytes;
}

struct CapturedFrame {
    std::string_view what;
    std::string_view bytes;
    Reading reading;
    ReadingRecord record;
};

constexpr Display blank{0, 0, 0x00, 0x00};

inline const std::vector<CapturedFrame> captured_frames{
    {"1.4127 V DC",
     "55 55 00 0E 01 01 00 00 2F 37 00 0C 01 00 00 00 00 00 2D",
     {1, 1, 0, 0, false, {14127, 4, 0x01, 0x01}, blank},
     {"DC V", "V", "2 V auto", "Reading", "V", "", "", 14127, 0, 4, 0, 0}},
    {"196.27 V AC at 50.0 Hz",
     "55 55 00 0E 01 00 00 02 AB 4C 00 0A 01 F4 01 00 79 02 2D",
     {1, 0, 0, 2, false, {19627, 2, 0x01, 0x01}, {500, 1, 0x0F, 0x02}},
     {"AC V", "V", "200 V auto", "Reading", "V", "Frequency", "Hz", 19627, 500, 2, 1, 0}},
    {"12.345 V DC, manual range (built by hand)",
     "55 55 00 0E 01 01 00 81 39 30 00 0B 01 00 00 00 00 00 B0",
     {1, 1, 0, 1, true, {12345, 3, 0x01, 0x01}, blank},
     {"DC V", "V", "20 V manual", "Reading", "V", "", "", 12345, 0, 3, 0, 0}},
    {"0.0001 V DC",
     "55 55 00 0E 01 01 00 00 01 00 00 0C 01 00 00 00 00 00 C8",
     {1, 1, 0, 0, false, {1, 4, 0x01, 0x01}, blank},
     {"DC V", "V", "2 V auto", "Reading", "V", "", "", 1, 0, 4, 0, 0}},
    {"-0.0001 V DC",
     "55 55 00 0E 01 01 00 00 FF FF FF 0C 01 00 00 00 00 00 C4",
     {1, 1, 0, 0, false, {-1, 4, 0x01, 0x01}, blank},
     {"DC V", "V", "2 V auto", "Reading", "V", "", "", -1, 0, 4, 0, 0}},
    {"3.195 V DC",
     "55 55 00 0E 01 01 00 01 7B 0C 00 0B 01 00 00 00 00 00 4E",
     {1, 1, 0, 1, false, {3195, 3, 0x01, 0x01}, blank},
     {"DC V", "V", "20 V auto", "Reading", "V", "", "", 3195, 0, 3, 0, 0}},
    {"0.1049 V AC at 0.0 Hz",
     "55 55 00 0E 01 00 00 00 19 04 00 0C 01 00 00 00 79 02 5E",
     {1, 0, 0, 0, false, {1049, 4, 0x01, 0x01}, {0, 1, 0x0F, 0x02}},
     {"AC V", "V", "2 V auto", "Reading", "V", "Frequency", "Hz", 1049, 0, 4, 1, 0}},
    {"122.97 Ohm",
     "55 55 00 0E 03 00 00 00 09 30 00 52 01 00 00 00 00 00 47",
     {3, 0, 0, 0, false, {12297, 2, 0x0A, 0x01}, blank},
     {"Ohm", "Ohm", "200 Ohm auto", "Reading", "Ohm", "", "", 12297, 0, 2, 0, 0}},
    {"diode 1.319 V",
     "55 55 00 0E 04 00 00 80 27 05 00 0B 01 00 00 00 00 00 74",
     {4, 0, 0, 0, true, {1319, 3, 0x01, 0x01}, blank},
     {"Diode", "V", "2 V manual", "Reading", "V", "", "", 1319, 0, 3, 0, 0}},
    {"continuity 0.0 Ohm, main content none",
     "55 55 00 0E 04 01 00 80 00 00 00 51 00 00 00 00 00 00 8E",
     {4, 1, 0, 0, true, {0, 1, 0x0A, 0x00}, blank},
     {"Continuity", "Ohm", "200 Ohm manual", "", "Ohm", "", "", 0, 0, 1, 0, 0}},
    {"continuity 101.3 Ohm",
     "55 55 00 0E 04 01 00 80 F5 03 00 51 01 00 00 00 00 00 87",
     {4, 1, 0, 0, true, {1013, 1, 0x0A, 0x01}, blank},
     {"Continuity", "Ohm", "200 Ohm manual", "Reading", "Ohm", "", "", 1013, 0, 1, 0, 0}},
};

// Published for -1.3192 V, but its last byte should be 0x0A: a test vector typed by hand.
inline constexpr std::string_view bad_checksum_frame =
    "55 55 00 0E 01 01 00 00 78 CC FF 0C 01 00 00 00 00 00 FF";

} // namespace appa::test
