// What appa-log's SCPI server answers from: the meters' rounds as SCPI channels, one a meter in the
// order of --port, and the instrument's identity.
#pragma once

#include "appa/scpi.h"
#include "row.h"

#include <string>
#include <vector>

namespace appa_log {

// *IDN?: kelvanto, appa-log, 0 (the meter tells no serial number), appa-log's version.
appa::scpi::Identity scpi_identity();

// The meter's functions in SCPI's words: AC mV is VOLT:AC, Low Ohm is RES.
appa::scpi::Function scpi_function(appa::Function function);

// The snapshot after each round. The meters' channels in the order of --port, then the calculated
// values' in the order of --calc. A meter's value is its newest row's, as the CSV has it: none for a
// row without a reading (no answer, a lost port); its function, range and unit stay those of its
// newest reading. A calculated value's is the round's, none when it has none.
class ScpiChannels {
  public:
    explicit ScpiChannels(const Table& table);
    void add(const Round& round);
    const appa::scpi::Snapshot& snapshot() const { return snapshot_; }

  private:
    std::size_t meters_;
    std::vector<std::string> alarm_names_; // in the order of the round's bits
    appa::scpi::Snapshot snapshot_;
};

} // namespace appa_log
