// /metrics: the newest round as Prometheus reads it.
#pragma once

#include "recordings.h"
#include "ring.h"
#include "row.h"

#include <chrono>
#include <string>

namespace appa_log {

// The Prometheus text exposition (format 0.0.4) of the newest round, every series labelled with its meter;
// with `recordings` (a run with --record-when), appa_recordings_total and appa_recording after them.
std::string metrics_text(const Ring& ring, const Table& table, std::chrono::system_clock::time_point now,
                         const Recordings* recordings = nullptr);

} // namespace appa_log
