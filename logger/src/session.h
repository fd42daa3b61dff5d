// The run: a request at every interval, one at a time, and a row for each reading, silence or loss.
#pragma once

#include "meter_port.h"
#include "options.h"
#include "row.h"

#include <functional>

namespace appa_log {

// How the run treats the line, as our driver does.
inline constexpr std::chrono::milliseconds silence_limit{1500};
inline constexpr std::chrono::milliseconds reopen_interval{1000};
// The meter answers well within this; a longer interval waits no longer for an answer.
inline constexpr std::chrono::milliseconds longest_answer_wait{1000};

// Runs until a stop request, the count or the duration; `port` is open when it starts.
void run(MeterPort& port, const Options& options, const std::function<void(const Row&)>& on_row);

} // namespace appa_log
