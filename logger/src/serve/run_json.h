// What the page learns of the run as JSON: the statuses, the meters and the interval, the calculated
// values and alarms, and each alarm's state now.
#pragma once

#include "ring.h"
#include "row.h"

#include <string>
#include <string_view>
#include <vector>

namespace appa_log {

// Each status as a JSON object: its word, as the rows' "status" holds it, what stands where the value
// would ("digits", "status": the word itself, "annotation", "nothing": no reading), and its meaning.
std::string statuses_json();
// /api/config as the run starts: the meters, in order, with their ports, the interval, and the base
// units the page gives a prefix; with --record-when, "record_when": its condition.
std::string config_json(const Table& table, const std::vector<std::string>& ports, double interval,
                        std::string_view record_when = {});
// /api/config's answer: `config` with, when the run has them, "calcs": [{"name", "expression", "unit"}],
// the unit of each one's newest value, and "alarms": [{"name", "condition"}].
std::string config_answer(const std::string& config, const Table& table, const Ring& ring);
// /api/alarms: each alarm's state now, [{"alarm", "condition", "state", "since", "value"}].
std::string alarms_json(const Ring& ring, const Table& table);

} // namespace appa_log
