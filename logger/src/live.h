// What the live view serves, as text: the readings held, each row as JSON, and the Prometheus exposition.
// No network code here, so that the formats and the ring are testable and build without the server.
#pragma once

#include "row.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace appa_log {

// The rows of the last 24 hours at the fastest interval (0.5 s): older ones make room for new ones.
// Each row gets a sequence number, 1 for the first, that clients resume from.
class Ring {
  public:
    static constexpr std::size_t day_at_fastest = 24 * 60 * 60 * 2;

    explicit Ring(std::size_t capacity = day_at_fastest) : capacity_(capacity) {}
    void push(const Row& row);
    // The oldest row held, or last() + 1 when none is.
    std::uint64_t first() const { return last_ - rows_.size() + 1; }
    // The newest row, 0 before the first.
    std::uint64_t last() const { return last_; }
    // A row from first() to last().
    const Row& at(std::uint64_t seq) const { return rows_[(seq - 1) % capacity_]; }
    // The newest row that holds a reading, if one is still held.
    const Row* newest_reading() const;

  private:
    std::size_t capacity_;
    std::vector<Row> rows_; // grows to the capacity, then each new row replaces the oldest
    std::uint64_t last_ = 0;
    std::uint64_t last_reading_ = 0;
};

// The row as a JSON object: the CSV's columns by name, the meter's digits as strings, and beside each
// value the number in base units ("value_base", "base_unit"), so that nothing is rounded on the way.
void append_json(std::string& out, const Row& row, std::uint64_t seq);

// The display's digits in the quantity's base unit, exactly: "14.127" mV gives "0.014127" V.
struct BaseValue {
    std::string number; // a JSON and Prometheus number
    std::string unit;   // "V", "Ohm", "F", "Hz", "degC", "%"
};
std::optional<BaseValue> base_value(const appa::Display& display, const std::string& shown_value);

// Each status as a JSON object: its word, as the rows' "status" holds it, what stands where the value
// would ("digits", "status": the word itself, "annotation", "nothing": no reading), and its meaning.
std::string statuses_json();

// The Prometheus text exposition (format 0.0.4) of the newest rows; `age` is the newest reading's.
std::string metrics_text(const Ring& ring, std::chrono::system_clock::time_point now);

} // namespace appa_log
