// What the simulated meter sends back for each request, faults included.
#pragma once

#include "options.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace appa_sim {

class AnswerSource {
  public:
    virtual ~AnswerSource() = default;
    virtual std::vector<std::uint8_t> next(Seconds since_start) = 0;
};

// Reads the script or frame file the options name; throws UsageError.
std::unique_ptr<AnswerSource> make_source(const Options& options);

struct PlannedAnswer {
    std::vector<std::uint8_t> bytes;
    Milliseconds delay;
    unsigned number; // counted from 1
};

class Responder {
  public:
    explicit Responder(const Options& options);
    // Called for every request; nothing while the meter plays switched off.
    std::optional<PlannedAnswer> answer(Seconds since_start);

  private:
    bool silent(Seconds since_start);

    std::unique_ptr<AnswerSource> source_;
    Faults faults_;
    Milliseconds delay_;
    unsigned answers_ = 0;
    std::optional<Seconds> first_request_;
    std::vector<std::uint8_t> previous_; // the last answer the source gave, before any fault
};

} // namespace appa_sim
