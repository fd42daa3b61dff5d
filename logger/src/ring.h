// The rounds held for the live view: the last day's, each packed into what it needs, and the alarms'
// changes with them. Without a format, so that the run's side holds it and the serving side writes it out.
#pragma once

#include "alarms.h"
#include "row.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace appa_log {

// The rounds of the last 24 hours at the fastest interval (0.5 s): older ones make room for new ones.
// Each round gets a sequence number, 1 for the first, that clients resume from.
//
// A round is kept as a few bytes a meter: its status, the reading's codes as one of the few
// combinations the run has seen, and its two counts; the rows' counters as steps from the round
// before, with every block's first counts whole. A round that does not fit that form (a row at a time
// of its own, counts that step back or leap, a meter more) is kept as it came. Either way at() gives
// back the round that was pushed.
class Ring {
  public:
    static constexpr std::size_t day_at_fastest = 24 * 60 * 60 * 2;

    explicit Ring(std::size_t capacity = day_at_fastest);
    // With the alarms raised or cleared in the round, which are held as long as it is.
    void push(const Round& round, const std::vector<AlarmNotice>& notices = {});
    // The oldest round held, or last() + 1 when none is.
    std::uint64_t first() const { return last_ - held_ + 1; }
    // The newest round, 0 before the first.
    std::uint64_t last() const { return last_; }
    // A round from first() to last(), made again from what is held of it.
    Round at(std::uint64_t seq) const;
    // Parts of a round, without making the whole of it again.
    std::chrono::system_clock::time_point time(std::uint64_t seq) const;
    std::size_t rows(std::uint64_t seq) const;
    Row row(std::uint64_t seq, std::size_t meter) const;
    std::optional<appa::Reading> reading(std::uint64_t seq, std::size_t meter) const; // the row's
    CalcValues calcs(std::uint64_t seq) const;
    // The first round held at or after `time`, or last() + 1.
    std::uint64_t first_at_or_after(std::chrono::system_clock::time_point time) const;
    // The newest row of meter `meter` that holds a reading, if one is still held.
    std::optional<Row> newest_reading(std::size_t meter) const;
    // The alarms raised or cleared in the round `seq`, while it is held.
    std::vector<const AlarmNotice*> notices(std::uint64_t seq) const { return alarm_log_.notices(seq); }
    // The alarm's state after the newest round.
    AlarmState alarm(std::size_t alarm) const { return alarm_log_.state(alarm); }
    // The unit of the calculated value's newest value ("W"), or nothing before its first.
    const std::string* calc_unit(std::size_t calc) const;

  private:
    struct Counts {
        std::uint64_t readings = 0, bad_checksums = 0, cut_short = 0;
    };
    using TextList = std::vector<CalcText>;
    // The reading's codes without its counts, as a key.
    using Shape = std::array<std::uint8_t, 11>;

    std::size_t slot(std::uint64_t seq) const { return static_cast<std::size_t>((seq - 1) % slots_); }
    const std::uint8_t* cell(std::uint64_t seq, std::size_t meter) const;
    const Round* kept_whole(std::uint64_t seq) const;
    bool pack(const Round& round, std::vector<std::uint8_t>& cells, std::uint16_t& list);
    Counts counts(std::uint64_t seq, std::size_t meter) const;
    std::optional<std::uint16_t> shape_of(const appa::Reading& reading, std::size_t meter);

    std::size_t capacity_;
    std::size_t slots_;  // places for rounds: the capacity and one block more, in whole blocks
    std::size_t blocks_; // slots_ in blocks
    std::uint64_t last_ = 0;
    std::size_t held_ = 0;
    // The form of every round, from the first: its meters and calculated values.
    std::size_t meters_ = 0, calc_count_ = 0;
    // A place each round, in the order of the rounds' slots.
    std::vector<std::chrono::system_clock::rep> times_;
    std::vector<std::uint16_t> alarm_bits_;
    std::vector<std::uint16_t> lists_of_; // into lists_, or `whole` for a round kept as it came
    std::vector<double> calc_values_;     // calc_count_ a round
    std::vector<std::uint8_t> cells_;     // meters_ cells a round
    std::vector<Counts> checkpoints_;     // meters_ a block: the counts after its first round
    std::vector<Counts> newest_counts_;   // a meter's each, after the newest round
    std::vector<const TextList*> lists_;  // the texts of the rounds' calculated values, once each
    std::vector<Shape> shapes_;           // few in a run: the combinations of codes the meters' tables allow
    std::vector<std::uint16_t> last_shape_;             // a meter's each, the one its newest reading had
    std::deque<std::pair<std::uint64_t, Round>> whole_; // with their seq, the oldest first
    AlarmLog alarm_log_;
    std::vector<std::uint64_t> last_reading_; // a meter's each
    std::vector<const std::string*> calc_units_;
};

} // namespace appa_log
