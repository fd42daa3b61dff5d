// The figures of a window: the minimum, maximum, mean and count of each series over every live reading
// held between two times, whatever the chart's resolution. A series is one display of one function
// ("DC V" and "AC V" are two), or a calculated value in one unit.
#pragma once

#include "history.h"
#include "ring.h"

#include <string>
#include <string_view>

namespace appa_log {

// /api/figures?meter=NAME&from=T&to=T: a JSON array, a series an object {"display" ("main" or "sub"),
// "function", "unit" (the base unit), "count", "min", "max", "mean", "decimals"}, in the order each first
// appears. min and max are written with the digits of their readings, the mean with one more; "decimals"
// are the finest readings' places after the point, in the base unit. The query is /api/history's, whose
// points= it ignores; an error in it comes back in `error`. A window the history answers from the
// minutes has its figures from them too, each series then with "source":"minutes".
std::string figures_answer(const Ring& ring, const Minutes* minutes, const Table& table, const HistoryQuery& query,
                           std::string& error);
// /api/figures/all?from=T&to=T: the figures of every meter and then every calculated value in one
// answer, an object whose members are their names, each /api/figures's array of that name.
std::string all_figures_answer(const Ring& ring, const Minutes* minutes, const Table& table, const HistoryQuery& query,
                               std::string& error);
std::string figures_json(const Ring& ring, const Minutes* minutes, std::size_t meter, double from, double to);

} // namespace appa_log
