// Frames as the tools and tests keep them in text: hex bytes, "55 55 00 0E", "0x55,0x55" or "5555000E".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace appa {

// Two digits a byte, with or without 0x, separated by blanks, tabs or commas or not at all; '#' starts
// a comment. Nothing for a blank line. Throws std::invalid_argument saying what is wrong.
std::vector<std::uint8_t> parse_hex(std::string_view text);

// "55 55 00 0E"
std::string hex_text(std::span<const std::uint8_t> bytes);

} // namespace appa
