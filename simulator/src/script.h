// The files the simulator answers from: readings in a readable line format, or raw hex frames.
#pragma once

#include "appa/protocol.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace appa_sim {

struct LineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One script line: "function; range; auto|manual; count[; decimals; unit; content[; sub ...]]".
// Throws LineError.
appa::Reading parse_reading(std::string_view line);
// Hex bytes with optional 0x prefixes, separated by blanks or commas. Throws LineError.
std::vector<std::uint8_t> parse_frame(std::string_view line);

// Throw UsageError naming the file and line; blank lines and '#' comments are skipped.
std::vector<appa::Reading> load_script(const std::string& path);
std::vector<std::vector<std::uint8_t>> load_frames(const std::string& path);

} // namespace appa_sim
