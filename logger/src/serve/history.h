// /api/history: a day held, at a chosen resolution, as JSON.
#pragma once

#include "minutes.h"
#include "ring.h"
#include "row.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace appa_log {

// A day held, at a chosen resolution (`meter` counts the calculated values after the meters, whose
// buckets have no sub display and an empty function): at most `points` buckets of one width on a grid fixed
// in time (their starts are whole multiples of the width since the Unix epoch), from `from` to `to` in Unix
// seconds, each with the count, minimum, maximum and mean of the meter's live main values in base units,
// and the same of its sub display's where it shows digits, with their unit and function. A bucket in
// which the function changed keeps each function's values apart: the newest function's at the top, the
// others' in "others", in the order they came. As a JSON array.
//
// A window that starts before the oldest round held comes from the minutes, when they hold what is
// older: its buckets are then a minute at least.
inline constexpr std::size_t max_history_points = 2000;
std::string history_json(const Ring& ring, const Minutes* minutes, std::size_t meter, double from, double to,
                         std::size_t points);
// Whether a window from `from` is answered from the minutes rather than the rounds held.
bool from_minutes(const Ring& ring, const Minutes* minutes, double from);
// The width of history_json's buckets: the least of 0.5 s, 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min,
// 1, 2, 3, 6, 12 h, and whole days, that covers the span in `points` buckets.
double history_step(double from, double to, std::size_t points);

// /api/history's query ("meter=V&from=T&to=T&points=N"), each parameter as given, if it was.
struct HistoryQuery {
    std::optional<std::string_view> meter, from, to, points;
};
// The stretch the query asks for, read: or why it is wrong in `error`.
struct HistoryStretch {
    std::size_t meter = 0; // the calculated values count after the meters
    double from = 0, to = 0;
    std::size_t points = 1000;
};
std::optional<HistoryStretch> read_history_query(const Ring& ring, const Table& table, const HistoryQuery& query,
                                                 std::string& error);
// /api/history's answer to its query: the JSON, or why the query is wrong in `error`. `meter` may be
// left out with one meter, and may name a calculated value; `from` and `to` default to what is held.
std::string history_answer(const Ring& ring, const Minutes* minutes, const Table& table,
                           const HistoryQuery& query, std::string& error);

} // namespace appa_log
