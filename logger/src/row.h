// One row of the log: a reading or what stood in its way, as the terminal line and the CSV file show it.
#pragma once

#include "appa/display.h"
#include "appa/protocol.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace appa_log {

enum class Status { ok, overload, no_answer, port_lost, unsupported_meter };

std::string_view status_text(Status status);

struct Row {
    std::chrono::system_clock::time_point time;
    Status status = Status::ok;
    std::optional<appa::Reading> reading; // for ok and overload
    std::uint64_t readings = 0;           // readings so far, this one included
};

// "2026-03-01T14:05:09.042+01:00": local time with milliseconds and the UTC offset.
std::string iso_time(std::chrono::system_clock::time_point time);

std::string_view csv_header();
// RFC 4180 quoting: a field with a comma, a quote or a line break goes in quotes, its quotes doubled.
std::string csv_field(std::string_view text);
// The row with its CRLF-free line end, ready to be written in one piece.
std::string csv_row(const Row& row);

// The terminal line: "196.27 V  AC V  200 V auto  50.0 Hz  #2".
std::string reading_line(const Row& row);

// Readings per function and unit, for the summary at the end.
class Summary {
  public:
    void add(const appa::Reading& reading);
    std::string text() const;

  private:
    struct Group {
        std::uint64_t readings = 0;
        std::uint64_t values = 0; // readings with digits: not OL, not a word
        double min = 0, max = 0, sum = 0;
        std::string min_text, max_text;
        std::uint8_t decimals = 0;
    };
    std::uint64_t readings_ = 0;
    std::map<std::pair<std::string, std::string>, Group> groups_; // by function and unit
};

} // namespace appa_log
