// appa-log's command line.
#pragma once

#include "cli/options.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace appa_log {

using Seconds = std::chrono::duration<double>;

// A meter of the bench: its name in the columns, the page and the metrics, and its serial port.
struct MeterSpec {
    std::string name;
    std::string port;
};

inline constexpr std::size_t max_meters = 8;

// --record-when's reach without --before and --after.
inline constexpr std::chrono::seconds default_before{30};
inline constexpr std::chrono::seconds default_after{30};

struct Options {
    // In the order given; empty when no --port was given.
    std::vector<MeterSpec> meters;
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
    // --allow-host NAME, each: names a request's Host may give beside this machine's own.
    std::vector<std::string> allow_hosts;
    // --scpi [ADDRESS:]PORT: SCPI on a raw socket, as --serve.
    std::optional<std::uint16_t> scpi_port;
    std::string scpi_address;
    // --calc NAME=EXPR and --alarm [NAME=]CONDITION as given, parsed once the meters are known.
    std::vector<std::string> calcs;
    std::vector<std::string> alarms;
    std::string on_alarm; // a command, run through the system's shell
    bool stop_on_alarm = false;
    // --record-when CONDITION as given, parsed with the alarms; only the rounds around it are written.
    std::string record_when;
    std::optional<std::chrono::milliseconds> record_before; // as given; see default_before
    std::optional<std::chrono::milliseconds> record_after;
    std::string on_recording; // a command, as --on-alarm's
    bool help = false;
    bool version = false;
    // The values that came from a line of a --config file, each with "FILE:LINE", for the checks that
    // come after the parsing (--calc and --alarm, once the meters are known) to say where they stand.
    std::vector<std::pair<std::string, std::string>> from_files;
    // "FILE:LINE: " for a value of a --config file, or nothing.
    std::string where(std::string_view value) const;
};

using cli::UsageError;

// 1 to 16 letters, digits, '_' or '-': a meter's name, and what it may be called in a column.
bool valid_name(std::string_view name);

Options parse_options(const std::vector<std::string>& args);
// The options of a command line, or of a line of --config's file, added to `options` in their order;
// parse_options checks them together after the last.
void add_options(Options& options, const std::vector<std::string>& args);
std::string usage();
std::string version();

} // namespace appa_log
