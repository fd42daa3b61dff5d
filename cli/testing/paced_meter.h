// The meter as the benchmarks play it, on a pseudo-terminal of their own: each answer goes out byte by
// byte at 9600 baud's pace, so that the time it takes on the wire is measured in the same run as what
// appa-log makes of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace test {

using Milliseconds = std::chrono::duration<double, std::milli>;

// 19 bytes of 8N1 at 9600 baud: ten bits a byte.
inline constexpr double wire_nominal_ms = 19.8;

class PacedMeter {
  public:
    PacedMeter(); // throws when no pseudo-terminal can be had
    ~PacedMeter();
    PacedMeter(const PacedMeter&) = delete;
    PacedMeter& operator=(const PacedMeter&) = delete;

    // The terminal's name, for appa-log's --port.
    const std::string& name() const { return name_; }
    // Waits for appa-log's request; false at `deadline`.
    bool read_request(std::chrono::steady_clock::time_point deadline);
    // Sends `frame` at the line's pace. The time its last byte went out, and in `wire_ms` the time the
    // whole answer took on the wire (the first byte's own time is not seen, so it is scaled up by one).
    std::chrono::steady_clock::time_point send(std::span<const std::uint8_t> frame, double& wire_ms);
    // Sends `frame` all at once, where its pace does not matter.
    bool send_at_once(std::span<const std::uint8_t> frame);
    // The meter's end of the terminal, for one poll() over several meters.
    int descriptor() const { return meter_; }

  private:
    int meter_ = -1;
    int terminal_ = -1;
    std::string name_;
};

double median(std::vector<double> values);
// The value below which `share` of them lie; 0 for none.
double percentile(std::vector<double> values, double share);

} // namespace test

namespace appa_log::test {
using ::test::median;
using ::test::Milliseconds;
using ::test::PacedMeter;
using ::test::percentile;
using ::test::wire_nominal_ms;
} // namespace appa_log::test
