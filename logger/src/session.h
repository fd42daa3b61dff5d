// The run: a request at every interval, one at a time, and a row for each reading, silence or loss.
#pragma once

#include "meter_port.h"
#include "options.h"
#include "row.h"

#include <cstdint>
#include <functional>

namespace appa_log {

// What the whole run heard: bad answers after its last row count too.
struct Tally {
    std::uint64_t readings = 0;
    std::uint64_t bad_checksums = 0;
    std::uint64_t cut_short = 0;
};

// Runs until a stop request, the count or the duration; `port` is open when it starts. It polls by the
// meter link's rules, at the interval of the options.
Tally run(MeterPort& port, const Options& options, const std::function<void(const Row&)>& on_row);

} // namespace appa_log
