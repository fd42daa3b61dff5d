// What a user is to check when a meter stays silent, by what its rows say (no answer, bad checksums, the
// port lost, another meter): said once a stretch of silence, on standard error, while the rows go on.
// Told the rounds' times; it reads no clock.
#pragma once

#include "options.h"
#include "row.h"

#include <chrono>
#include <string>
#include <vector>

namespace appa_log {

inline constexpr std::chrono::seconds silence_hint_after{10};

class SilenceHint {
  public:
    // The meters in the order of the rounds' rows; `start` when the run began.
    SilenceHint(std::vector<MeterSpec> meters, std::chrono::system_clock::time_point start);
    // The hint, a line a meter, for each meter that has brought no reading for silence_hint_after by
    // this round, since the start or its last reading; once a stretch. Empty otherwise.
    std::string after(const Round& round);

  private:
    struct Meter {
        MeterSpec given;                             // its name and port, as --port gave them
        std::chrono::system_clock::time_point heard; // the start, or its last reading
        bool told = false;                           // of this stretch
    };
    std::vector<Meter> meters_;
};

} // namespace appa_log
