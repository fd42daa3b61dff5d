// The recordings of --record-when as the server holds them, kept up to date from the changes the logging
// thread hands over, for /api/recordings, the page's list and the metrics.
#pragma once

#include "recorder.h"

#include <cstdint>
#include <deque>
#include <string>

namespace appa_log {

class Recordings {
  public:
    // A recording that started, took rounds or is over: the newest, or one after it.
    void update(const Recording& changed);
    // Recordings made in this run.
    std::uint64_t made() const { return made_; }
    // One is going on, not yet over.
    bool recording() const { return !list_.empty() && !list_.back().over; }
    // /api/recordings: the newest recordings, the oldest first, [{"number", "start", "trigger", "end",
    // "rounds", "over"}] with the times as the CSV's.
    std::string json() const;

  private:
    std::deque<Recording> list_; // as the recorder lists them
    std::uint64_t made_ = 0;
};

} // namespace appa_log
