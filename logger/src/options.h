// appa-log's command line.
#pragma once

#include "cli/options.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace appa_log {

using Seconds = std::chrono::duration<double>;

struct Options {
    std::string port;
    bool list_ports = false;
    Seconds interval{0.5};
    std::string csv;
    bool append = false;
    std::optional<std::uint64_t> count;
    std::optional<Seconds> duration;
    // --serve [ADDRESS:]PORT: the live view over HTTP; without ADDRESS (empty here) the server's own
    // default, the loopback.
    std::optional<std::uint16_t> serve_port;
    std::string serve_address;
    bool help = false;
    bool version = false;
};

using cli::UsageError;

Options parse_options(const std::vector<std::string>& args);
std::string usage();
std::string version();

} // namespace appa_log
