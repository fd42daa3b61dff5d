#include "session.h"

#include "platform.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace appa_log {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using Time = Clock::time_point;

// A request that wakes this late for its round still counts as the round's.
constexpr milliseconds late_for_round{100};
// How long a round waits for a meter to send its request at all: one that has not by then is busy
// with an answer to an earlier round, or not asking.
constexpr milliseconds request_grace{50};

// The rounds' times: the requests go out at start, start + interval, ...
struct Grid {
    Time start;
    Clock::duration interval;

    std::int64_t round_at_or_after(Time time) const {
        if (time <= start) {
            return 0;
        }
        const auto since = time - start - duration_cast<Clock::duration>(late_for_round);
        return since <= Clock::duration::zero() ? 0 : (since + interval - Clock::duration(1)) / interval;
    }
    Time at(std::int64_t round) const { return start + round * interval; }
};

// What a meter has to say for a round.
struct Cell {
    std::int64_t round = 0;
    Row row;
};

// One meter of the run: its link, on its own thread, and what it leaves for the rounds (guarded by
// the run's lock).
class Meter final : public appa::LinkSide {
  public:
    Meter(MeterPort& port, const Grid& grid, std::mutex& lock, std::condition_variable& told)
        : port_(port), grid_(grid), lock_(lock), told_(told),
          rules_(duration_cast<milliseconds>(grid.interval)) {
        rules_.opened(grid.start);
    }

    // Guarded by the lock.
    std::int64_t asking = -1; // the round whose request is out
    std::deque<Cell> cells;   // not yet in a round's row
    bool lost = false;
    Tally tally;

    void run(Time end) {
        appa::LinkLoop loop(*this, rules_);
        for (;;) {
            const appa::Turn turn = loop.turn(end);
            if (turn.kind == appa::Turn::Kind::stopped) {
                return;
            }
            took(turn);
        }
    }

    Time now() override { return Clock::now(); }
    // Requests go out at the rounds' moments: a due request waits for the next round.
    bool wait_until(Time at) override {
        const std::int64_t round = grid_.round_at_or_after(std::max(at, Clock::now()));
        if (!appa_log::wait_until(grid_.at(round))) {
            return false;
        }
        std::lock_guard hold(lock_);
        asking = rules_.next().step == appa::PollRules::Step::ask ? round : -1;
        return true;
    }
    appa::BytePort& port() override { return port_.line(); }
    bool reopen() override { return port_.open().empty(); }
    void close() override { port_.close(); }

  private:
    void took(const appa::Turn& turn) {
        using Outcome = appa::Exchange::Outcome;
        std::optional<Row> row;
        const auto said = [&](Status status) {
            row.emplace();
            row->status = status;
        };
        std::lock_guard hold(lock_);
        const std::int64_t round = asking >= 0 ? asking : grid_.round_at_or_after(turn.at);
        asking = -1;
        if (turn.kind == appa::Turn::Kind::reopen_failed) {
            said(Status::port_lost);
        } else if (turn.kind == appa::Turn::Kind::asked) {
            const appa::Exchange& exchange = turn.exchange;
            const auto bad = std::count_if(
                exchange.rejected.begin(), exchange.rejected.end(),
                [](const appa::Answer& answer) { return answer.kind == appa::Answer::Kind::bad_checksum; });
            tally.bad_checksums += static_cast<std::uint64_t>(bad);
            tally.cut_short += exchange.cut_short ? 1 : 0;
            if (exchange.outcome != Outcome::silent) {
                unheard_ = Status::no_answer;
            } else if (exchange.cut_short) {
                unheard_ = Status::cut_short;
            } else if (bad > 0) {
                unheard_ = Status::bad_checksum;
            }
            if (exchange.outcome == Outcome::port_failed) {
                said(Status::port_lost);
            } else if (exchange.outcome == Outcome::silent) {
                if (rules_.state(turn.done) == appa::LinkState::no_answer) {
                    said(unheard_);
                }
            } else if (exchange.answer.kind != appa::Answer::Kind::reading) {
                said(Status::unsupported_meter);
            } else {
                said(reading_status(exchange.answer.reading));
                row->reading = exchange.answer.reading;
                ++tally.readings;
            }
        }
        lost = rules_.state(turn.done) == appa::LinkState::port_lost;
        if (row) {
            counted(*row);
            cells.push_back({round, std::move(*row)});
        }
        told_.notify_all();
    }

  public:
    // The meter's counts so far, into a row of it.
    void counted(Row& row) const {
        row.readings = tally.readings;
        row.bad_checksums = tally.bad_checksums;
        row.cut_short = tally.cut_short;
    }

  private:
    MeterPort& port_;
    const Grid& grid_;
    std::mutex& lock_;
    std::condition_variable& told_;
    appa::PollRules rules_; // this meter's thread's own
    // What came in place of answers since the meter was last heard: a run of it gets rows as silence does.
    Status unheard_ = Status::no_answer;
};

} // namespace

std::vector<Tally> run(const std::vector<MeterPort*>& ports, const Options& options,
                       const std::function<void(Round&)>& on_round) {
    const Time start = Clock::now();
    const auto wall_start = std::chrono::system_clock::now();
    const Time end =
        options.duration ? start + duration_cast<Clock::duration>(*options.duration) : Time::max();
    const Grid grid{start, duration_cast<Clock::duration>(duration_cast<milliseconds>(options.interval))};

    std::mutex lock;
    std::condition_variable told;
    std::vector<std::unique_ptr<Meter>> meters;
    for (MeterPort* port : ports) {
        meters.push_back(std::make_unique<Meter>(*port, grid, lock, told));
    }
    std::vector<std::thread> threads;
    for (const std::unique_ptr<Meter>& meter : meters) {
        threads.emplace_back([&meter = *meter, end] { meter.run(end); });
    }

    std::uint64_t counted = 0;
    for (std::int64_t round = 0; !stop_requested() && !(options.count && counted >= *options.count);
         ++round) {
        const Time at = grid.at(round);
        if (at >= end) {
            break;
        }
        // The round is whole when each meter has answered or its wait has run out, and no meter is
        // still to send its request.
        const Time last_answer = at + appa::longest_answer_wait + late_for_round;
        const auto whole = [&] {
            const Time now = Clock::now();
            if (now >= last_answer) {
                return true;
            }
            return std::all_of(meters.begin(), meters.end(), [&](const std::unique_ptr<Meter>& meter) {
                const bool said = !meter->cells.empty() && meter->cells.back().round >= round;
                return said || (meter->asking != round && now >= at + request_grace);
            });
        };
        Round made;
        bool worth = false;
        {
            std::unique_lock hold(lock);
            while (!whole() && !stop_requested()) {
                // In slices, so that a stop request is seen soon.
                told.wait_until(hold, std::min(last_answer, Clock::now() + milliseconds(20)));
            }
            made.time = wall_start + duration_cast<std::chrono::system_clock::duration>(at - start);
            bool reading = false;
            for (const std::unique_ptr<Meter>& meter : meters) {
                Row row;
                if (!meter->cells.empty() && meter->cells.front().round <= round) {
                    row = std::move(meter->cells.front().row);
                    meter->cells.pop_front();
                    worth = true;
                } else {
                    row.status = meter->lost ? Status::port_lost : Status::no_answer;
                    meter->counted(row);
                }
                row.time = made.time;
                reading = reading || row.reading.has_value();
                made.rows.push_back(std::move(row));
            }
            counted += reading ? 1 : 0;
        }
        if (worth && !stop_requested()) {
            on_round(made);
        }
    }
    request_stop();
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<Tally> tallies;
    for (const std::unique_ptr<Meter>& meter : meters) {
        tallies.push_back(meter->tally);
    }
    return tallies;
}

} // namespace appa_log
