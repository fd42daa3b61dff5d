// The run: a request at every interval, one at a time, and a row for each reading, silence or loss.
#pragma once

#include "meter_port.h"
#include "options.h"
#include "row.h"

#include <functional>

namespace appa_log {

// Runs until a stop request, the count or the duration; `port` is open when it starts. It polls by the
// meter link's rules, at the interval of the options.
void run(MeterPort& port, const Options& options, const std::function<void(const Row&)>& on_row);

} // namespace appa_log
