// What the page learns of the run as JSON: the statuses, the meters and the interval, the calculated
// values and alarms, and each alarm's state now.
#pragma once

#include "ring.h"
#include "row.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace appa_log {

// Each status as a JSON object: its word, as the rows' "status" holds it, what stands where the value
// would ("digits", "status": the word itself, "annotation", "nothing": no reading), and its meaning.
std::string statuses_json();
// What the page learns of the run beside its table: the meters' ports, in the order of --port, and the
// interval in seconds.
struct RunConfig {
    std::vector<std::string> ports;
    double interval = 0.5;
    std::string record_when = {}; // with --record-when, its condition
    // When the run began, which a meter's age in the metrics counts from until it reads: the run makes
    // its config as it starts serving, before its first round.
    std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
};
// /api/config: the meters, in order, with their ports, the interval, the base units the page gives a
// prefix, "phrases" (appa::watch::phrases by key), with --record-when "record_when": its condition, and, when the run has them, "calcs":
// [{"name", "expression", "unit"}], with the unit of each
// one's newest value in `ring`, and "alarms": [{"name", "condition"}].
std::string config_json(const Table& table, const RunConfig& run, const Ring* ring = nullptr);
std::string config_json(const Table& table, const std::vector<std::string>& ports, double interval);
// /api/alarms: each alarm's state now, [{"alarm", "condition", "state", "since", "value"}].
std::string alarms_json(const Ring& ring, const Table& table);

} // namespace appa_log
