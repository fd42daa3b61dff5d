// The run: the meters asked in rounds, each on a link of its own, and a round's rows when each meter
// has answered or its wait has run out.
#pragma once

#include "meter_port.h"
#include "options.h"
#include "row.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace appa_log {

// What the whole run heard from one meter: bad answers after its last row count too.
struct Tally {
    std::uint64_t readings = 0;
    std::uint64_t bad_checksums = 0;
    std::uint64_t cut_short = 0;
};

// Runs until a stop request, the count of rounds with a reading, or the duration; the ports are open
// when it starts, one a meter in the order of the options. Each meter has a link of its own on a thread
// of its own; every interval one wake sends each meter's request at the same moment. A meter whose
// answer to the round before is still coming in (one slower than the interval) holds the round back to
// the next moment, so that its reading is in the row of the round it answered and it is never taken for
// silent while it answers. A meter whose port was lost is opened again on its own schedule and holds no
// round back. A round makes a row when any meter has something to say: a reading, or a silence, loss or
// bad answers that have lasted the silence limit; a meter that did not answer that round's request shows
// "no answer" in it. `on_round` may add to the round what it makes of it. Returns each meter's tally.
std::vector<Tally> run(const std::vector<MeterPort*>& ports, const Options& options,
                       const std::function<void(Round&)>& on_round);

} // namespace appa_log
