// A round as JSON, for /api/reading, /api/readings and the event stream: each row with the CSV's columns
// by name, the meter's digits as strings, and beside each value its number in base units; the alarms'
// changes as their events' data.
#pragma once

#include "alarms.h"
#include "json.h"
#include "row.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace appa_log {

// The display's digits in the quantity's base unit, exactly: "14.127" mV gives "0.014127" V.
struct BaseValue {
    std::string number; // a JSON and Prometheus number
    std::string unit;   // "V", "Ohm", "F", "Hz", "degC", "%"
};
std::optional<BaseValue> base_value(const appa::Display& display, std::string_view shown_value);

// The row as a JSON object: the CSV's columns by name, the meter's digits as strings, and beside each
// value the number in base units ("value_base", "base_unit"), so that nothing is rounded on the way;
// and the meter's name.
void append_json(std::string& out, const Row& row, std::uint64_t seq, std::string_view meter);
// The round as JSON: with one meter its row; with several {"seq", "time", "meters": {NAME: row}}. With
// calculated values and alarms, at its top level "calcs": {NAME: {"meter", "expression", "value",
// "value_base", "unit", "base_unit", "status"}} and "alarms": [the names raised].
void append_round_json(std::string& out, const Round& round, std::uint64_t seq, const Table& table);
// The same members, into an object the caller has opened and closes, which may add its own.
void write_round_members(Json& json, const Round& round, std::uint64_t seq, const Table& table);
// The row of meter `meter` in the round, with the round's calculated values and alarms as above: the
// rows of /api/readings.
void append_row_json(std::string& out, const Round& round, std::size_t meter, std::uint64_t seq,
                     const Table& table);
void write_row_json(Json& json, const Round& round, std::size_t meter, std::uint64_t seq, const Table& table);
// The data of an alarm's event: {"time", "alarm", "state", "condition", "value"}.
void append_alarm_json(std::string& out, const AlarmNotice& notice, const Table& table);

} // namespace appa_log
