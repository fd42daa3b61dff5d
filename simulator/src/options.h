// The simulator's command line.
#pragma once

#include "cli/options.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace appa_sim {

using Milliseconds = std::chrono::milliseconds;
using Seconds = std::chrono::duration<double>;

enum class Source { demo, script, frames };
enum class MeterKind { appa_109n, appa_10x, modern, appa_500 };

// Each fault hits every Nth answer; 0 turns it off.
struct Faults {
    std::optional<Seconds> silent_after;
    std::optional<Seconds> silent_for; // unset: silent for good
    // Silent from the first request until this much later.
    std::optional<Seconds> switch_on_after;
    unsigned bad_checksum_every = 0;
    unsigned truncate_every = 0;
    unsigned truncate_to = 10;
    unsigned garbage_every = 0;
    unsigned stall_every = 0;
    unsigned restart_every = 0;
    unsigned restart_after = 12;
    unsigned slow_every = 0;
    Milliseconds slow_delay{1500};
};

struct Options {
    std::string link;
    Milliseconds delay{100};
    Milliseconds byte_gap{0};
    Source source = Source::demo;
    std::string file;
    Seconds demo_period{5.0};
    MeterKind meter = MeterKind::appa_109n;
    Faults faults;
    bool verbose = false;
    bool source_given = false; // --demo, --script or --frames: only one of them may be
    bool help = false;
    bool version = false;
};

using cli::UsageError;

Options parse_options(const std::vector<std::string>& args);
std::string usage();
std::string version();

} // namespace appa_sim
