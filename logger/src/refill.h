// The history a run takes over on a start with --append: the CSV's newest rows, read from the file's end,
// into the held rounds and the minutes, so that the page shows what came before the restart.
#pragma once

#include "minutes.h"
#include "ring.h"
#include "row.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace appa_log {

struct Refilled {
    std::size_t held = 0;    // rounds into the ring
    std::size_t counted = 0; // rounds into the minutes, those of the ring included
    std::size_t skipped = 0; // lines that are no row of the run's table, or out of time's order
    std::string error;       // why the file could not be read to its end, in the system's words
};

// The size of a file open for reading, or -1 with errno set.
std::int64_t file_size(std::FILE* file);

// From the first `size` bytes of `file`, open for reading, so that rows a run appends meanwhile are
// not taken twice: the rows of the last `ring_span` before `now` into `ring`, and those
// of the last `minutes_span` into `minutes`. Only the file's tail is read: the rows before the older
// span are found by a search from its end. A last line without its line end is a row cut short and is
// left out; so are lines that are not rows of `table` and rows later than `now`. The rows must be in the
// order of their times, as a run writes them; one that goes back is left out. A file of recordings
// (--record-when) holds the rounds around them only, each with its recording's number in a last
// column, `trailing`: those rounds are what is taken.
Refilled refill(std::FILE* file, std::int64_t size, const Table& table, Texts& texts, Ring& ring, Minutes& minutes,
                std::chrono::system_clock::time_point now,
                std::chrono::system_clock::duration ring_span = std::chrono::hours(24),
                std::chrono::system_clock::duration minutes_span = std::chrono::hours(24 * 30),
                std::size_t trailing = 0);

} // namespace appa_log
