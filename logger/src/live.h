// What the live view serves, as text: the readings held, each row as JSON, and the Prometheus exposition.
// No network code here, so that the formats and the ring are testable and build without the server.
#pragma once

#include "row.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace appa_log {

// The rounds of the last 24 hours at the fastest interval (0.5 s): older ones make room for new ones.
// Each round gets a sequence number, 1 for the first, that clients resume from.
class Ring {
  public:
    static constexpr std::size_t day_at_fastest = 24 * 60 * 60 * 2;

    explicit Ring(std::size_t capacity = day_at_fastest) : capacity_(capacity) {}
    void push(const Round& round);
    // The oldest round held, or last() + 1 when none is.
    std::uint64_t first() const { return last_ - rounds_.size() + 1; }
    // The newest round, 0 before the first.
    std::uint64_t last() const { return last_; }
    // A round from first() to last().
    const Round& at(std::uint64_t seq) const { return rounds_[(seq - 1) % capacity_]; }
    // The first round held at or after `time`, or last() + 1.
    std::uint64_t first_at_or_after(std::chrono::system_clock::time_point time) const;
    // The newest row of meter `meter` that holds a reading, if one is still held.
    const Row* newest_reading(std::size_t meter) const;

  private:
    std::size_t capacity_;
    std::vector<Round> rounds_; // grows to the capacity, then each new round replaces the oldest
    std::uint64_t last_ = 0;
    std::vector<std::uint64_t> last_reading_; // a meter's each
};

// The row as a JSON object: the CSV's columns by name, the meter's digits as strings, and beside each
// value the number in base units ("value_base", "base_unit"), so that nothing is rounded on the way;
// and the meter's name.
void append_json(std::string& out, const Row& row, std::uint64_t seq, std::string_view meter);
// The round as JSON: with one meter its row; with several {"seq", "time", "meters": {NAME: row}}.
void append_round_json(std::string& out, const Round& round, std::uint64_t seq, const Table& table);

// The display's digits in the quantity's base unit, exactly: "14.127" mV gives "0.014127" V.
struct BaseValue {
    std::string number; // a JSON and Prometheus number
    std::string unit;   // "V", "Ohm", "F", "Hz", "degC", "%"
};
std::optional<BaseValue> base_value(const appa::Display& display, const std::string& shown_value);

// Each status as a JSON object: its word, as the rows' "status" holds it, what stands where the value
// would ("digits", "status": the word itself, "annotation", "nothing": no reading), and its meaning.
std::string statuses_json();

// A day held, at a chosen resolution: at most `points` buckets of one width on a grid fixed in time
// (their starts are whole multiples of the width since the Unix epoch), from `from` to `to` in Unix
// seconds, each with the count, minimum, maximum and mean of the meter's live main values in base units,
// and the same of its sub display's where it shows digits, with their unit and function. A bucket in
// which the function changed keeps the newest function's values. As a JSON array.
inline constexpr std::size_t max_history_points = 2000;
std::string history_json(const Ring& ring, std::size_t meter, double from, double to, std::size_t points);
// The width of history_json's buckets: the least of 0.5 s, 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min,
// 1, 2, 3, 6, 12 h, and whole days, that covers the span in `points` buckets.
double history_step(double from, double to, std::size_t points);

// /api/history's answer to its query ("meter=V&from=T&to=T&points=N"): the JSON, or why the query is
// wrong in `error`. `meter` may be left out with one meter; `from` and `to` default to what is held.
std::string history_answer(const Ring& ring, const Table& table, std::string_view query, std::string& error);
// /api/config: the meters, in order, and the interval, for the page.
std::string config_json(const Table& table, const std::vector<std::string>& ports, double interval);

// The Prometheus text exposition (format 0.0.4) of the newest round, every series labelled with its meter.
std::string metrics_text(const Ring& ring, const Table& table, std::chrono::system_clock::time_point now);

} // namespace appa_log
