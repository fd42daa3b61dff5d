// What the live view serves, as text: the readings held, each row as JSON, and the Prometheus exposition.
// No network code here, so that the formats and the ring are testable and build without the server.
#pragma once

#include "row.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace appa_log {

// An alarm raised or cleared in a round.
struct AlarmNotice {
    std::size_t alarm = 0; // into the table's alarms
    bool raised = false;   // or cleared
    std::chrono::system_clock::time_point time;
    std::string value; // what the condition's expression came to: "41.2 degC", or why it has none
};
// "raised" or "cleared", as every sink says it.
std::string_view alarm_state_text(bool raised);

// An alarm now, for a client that comes while one is raised.
struct AlarmState {
    bool raised = false;
    std::optional<AlarmNotice> latest; // its latest change, none before the first
    std::uint64_t times_raised = 0;
};

// The rounds of the last 24 hours at the fastest interval (0.5 s): older ones make room for new ones.
// Each round gets a sequence number, 1 for the first, that clients resume from.
class Ring {
  public:
    static constexpr std::size_t day_at_fastest = 24 * 60 * 60 * 2;

    explicit Ring(std::size_t capacity = day_at_fastest) : capacity_(capacity) {}
    // With the alarms raised or cleared in the round, which are held as long as it is.
    void push(const Round& round, const std::vector<AlarmNotice>& notices = {});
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
    // The alarms raised or cleared in the round `seq`, while it is held.
    std::vector<const AlarmNotice*> notices(std::uint64_t seq) const;
    // The alarm's state after the newest round.
    AlarmState alarm(std::size_t alarm) const;
    // The unit of the calculated value's newest value ("W"), or nothing before its first.
    const std::string* calc_unit(std::size_t calc) const;

  private:
    std::size_t capacity_;
    std::vector<Round> rounds_; // grows to the capacity, then each new round replaces the oldest
    std::uint64_t last_ = 0;
    std::vector<std::uint64_t> last_reading_;                   // a meter's each
    std::deque<std::pair<std::uint64_t, AlarmNotice>> notices_; // with their rounds' seq, the oldest first
    std::vector<AlarmState> alarms_;
    std::vector<const std::string*> calc_units_;
};

// The row as a JSON object: the CSV's columns by name, the meter's digits as strings, and beside each
// value the number in base units ("value_base", "base_unit"), so that nothing is rounded on the way;
// and the meter's name.
void append_json(std::string& out, const Row& row, std::uint64_t seq, std::string_view meter);
// The round as JSON: with one meter its row; with several {"seq", "time", "meters": {NAME: row}}. With
// calculated values and alarms, at its top level "calcs": {NAME: {"meter", "expression", "value",
// "value_base", "unit", "base_unit", "status"}} and "alarms": [the names raised].
void append_round_json(std::string& out, const Round& round, std::uint64_t seq, const Table& table);
// The row of meter `meter` in the round, with the round's calculated values and alarms as above: the
// rows of /api/readings.
void append_row_json(std::string& out, const Round& round, std::size_t meter, std::uint64_t seq,
                     const Table& table);
// The data of an alarm's event: {"time", "alarm", "state", "condition", "value"}.
void append_alarm_json(std::string& out, const AlarmNotice& notice, const Table& table);
// /api/alarms: each alarm's state now, [{"alarm", "condition", "state", "since", "value"}].
std::string alarms_json(const Ring& ring, const Table& table);

// The display's number in its quantity's base unit: 14.127 mV gives 0.014127.
double base_number(const appa::Display& display);

// The display's digits in the quantity's base unit, exactly: "14.127" mV gives "0.014127" V.
struct BaseValue {
    std::string number; // a JSON and Prometheus number
    std::string unit;   // "V", "Ohm", "F", "Hz", "degC", "%"
};
std::optional<BaseValue> base_value(const appa::Display& display, const std::string& shown_value);

// Each status as a JSON object: its word, as the rows' "status" holds it, what stands where the value
// would ("digits", "status": the word itself, "annotation", "nothing": no reading), and its meaning.
std::string statuses_json();

// A day held, at a chosen resolution (`meter` counts the calculated values after the meters, whose
// buckets have no sub display and an empty function): at most `points` buckets of one width on a grid fixed
// in time (their starts are whole multiples of the width since the Unix epoch), from `from` to `to` in Unix
// seconds, each with the count, minimum, maximum and mean of the meter's live main values in base units,
// and the same of its sub display's where it shows digits, with their unit and function. A bucket in
// which the function changed keeps the newest function's values. As a JSON array.
inline constexpr std::size_t max_history_points = 2000;
std::string history_json(const Ring& ring, std::size_t meter, double from, double to, std::size_t points);
// The width of history_json's buckets: the least of 0.5 s, 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min,
// 1, 2, 3, 6, 12 h, and whole days, that covers the span in `points` buckets.
double history_step(double from, double to, std::size_t points);

// /api/history's query ("meter=V&from=T&to=T&points=N"), each parameter as given, if it was.
struct HistoryQuery {
    std::optional<std::string_view> meter, from, to, points;
};
// /api/history's answer to its query: the JSON, or why the query is wrong in `error`. `meter` may be
// left out with one meter, and may name a calculated value; `from` and `to` default to what is held.
std::string history_answer(const Ring& ring, const Table& table, const HistoryQuery& query, std::string& error);
// /api/config: the meters, in order, and the interval, for the page; with --record-when, "record_when":
// its condition.
std::string config_json(const Table& table, const std::vector<std::string>& ports, double interval,
                        std::string_view record_when = {});
// /api/config's answer: `config` with, when the run has them, "calcs": [{"name", "expression", "unit"}],
// the unit of each one's newest value, and "alarms": [{"name", "condition"}].
std::string config_answer(const std::string& config, const Table& table, const Ring& ring);

// A metric's HELP and TYPE lines, before its samples.
void append_metric(std::string& out, std::string_view name, std::string_view type, std::string_view help);
// The Prometheus text exposition (format 0.0.4) of the newest round, every series labelled with its meter.
std::string metrics_text(const Ring& ring, const Table& table, std::chrono::system_clock::time_point now);

} // namespace appa_log
