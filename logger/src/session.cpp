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

// A port-lost row that comes this late for its round still counts as the round's.
constexpr milliseconds late_for_round{100};
// How long a round's wake waits for a meter that is still ending its wait for the round before: a
// silent meter's wait ends at the next round's moment, give or take the rounding of its time to a
// millisecond.
constexpr milliseconds request_grace{50};

// The rounds' times: the requests go out at start, start + interval, ...
struct Grid {
    Time start;
    Clock::duration interval;
    Time end = Time::max(); // of the run: no round starts at or after it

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

// One meter of the run: its link, on its own thread, and what it shares with the rounds (guarded by the
// run's lock). Its requests are not its own to send: it waits for the round's wake to send them, so
// that every meter's goes out at the same moment.
class Meter final : public appa::LinkSide {
  public:
    Meter(MeterPort& port, const Grid& grid, std::mutex& lock, std::condition_variable& told)
        : port_(port), line_(*this), grid_(grid), lock_(lock), told_(told),
          rules_(duration_cast<milliseconds>(grid.interval)) {
        rules_.opened(grid.start);
    }

    // Guarded by the lock.
    bool parked = false;      // waiting for the round's wake to send its request
    std::int64_t asking = -1; // the round whose request is out, until what came of it is in `cells`
    bool answering = false;   // bytes have come since that request
    bool heard = true;        // within the silence limit: an answer under way holds the next round back
    std::deque<Cell> cells;   // not yet in a round's row
    bool lost = false;
    Tally tally;

    void run() {
        appa::LinkLoop loop(*this, rules_);
        for (;;) {
            Time end;
            {
                // Known once the first round is ready to go.
                std::lock_guard hold(lock_);
                end = grid_.end;
            }
            const appa::Turn turn = loop.turn(end);
            if (turn.kind == appa::Turn::Kind::stopped) {
                return;
            }
            took(turn);
        }
    }

    // From the round's wake, with the lock held: the request on the meter's line. The meter is told
    // after the lock is given up, so that its thread does not wake only to wait for the lock while the
    // other meters' requests are still to go out.
    void send(std::int64_t round) {
        sent_ = port_.line().write(appa::request_frame);
        asking = round;
        answering = false;
        parked = false;
    }
    // After `send`, or once a stop is requested: the meter's thread looks again at what it waits for.
    void wake() { woken_.notify_one(); }

    // What the round shows for a meter that has no row of its own in it.
    Row stand_in() const {
        Row row;
        row.status = lost ? Status::port_lost : heard ? Status::no_answer : unheard_;
        counted(row);
        return row;
    }

    Time now() override { return Clock::now(); }
    // A request waits for its round's wake; opening a lost port again keeps its own schedule.
    bool wait_until(Time at) override {
        if (rules_.next().step != appa::PollRules::Step::ask) {
            return appa_log::wait_until(at);
        }
        std::unique_lock hold(lock_);
        parked = true;
        told_.notify_all();
        while (asking < 0) {
            if (stop_requested()) {
                parked = false;
                return false;
            }
            // In slices, so that a stop request is seen soon.
            woken_.wait_for(hold, milliseconds(20));
        }
        rules_.due_at(grid_.at(asking));
        return true;
    }
    appa::BytePort& port() override { return line_; }
    bool reopen() override { return port_.open().empty(); }
    void close() override { port_.close(); }

  private:
    // The meter's line as its link uses it: the request is already out, sent by the round's wake, and
    // what comes in tells the wake whether an answer is under way.
    class Line final : public appa::BytePort {
      public:
        explicit Line(Meter& meter) : meter_(meter) {}
        Result write(std::span<const std::uint8_t>) override { return meter_.sent_; }
        Result read(std::span<std::uint8_t> into, milliseconds wait, std::size_t& got) override {
            const Result result = meter_.port_.line().read(into, wait, got);
            if (got > 0) {
                std::lock_guard hold(meter_.lock_);
                meter_.answering = true;
            }
            return result;
        }

      private:
        Meter& meter_;
    };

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
        answering = false;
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
        const appa::LinkState state = rules_.state(turn.done);
        lost = state == appa::LinkState::port_lost;
        heard = state != appa::LinkState::no_answer && !lost;
        if (row) {
            counted(*row);
            cells.push_back({round, std::move(*row)});
        }
        told_.notify_all();
    }

    // The meter's counts so far, into a row of it.
    void counted(Row& row) const {
        row.readings = tally.readings;
        row.bad_checksums = tally.bad_checksums;
        row.cut_short = tally.cut_short;
    }

    MeterPort& port_;
    Line line_;
    const Grid& grid_;
    std::mutex& lock_;
    std::condition_variable& told_; // the rounds: a meter parked or said something
    std::condition_variable woken_; // this meter: its request is out
    appa::PollRules rules_;         // this meter's thread's own
    appa::BytePort::Result sent_ = appa::BytePort::Result::done;
    // What came in place of answers since the meter was last heard: a run of it gets rows as silence does.
    Status unheard_ = Status::no_answer;
};

// A round whose requests went out: its number, and the meters asked in it.
struct Sent {
    std::int64_t round = 0;
    std::vector<Meter*> asked;
};

// The rounds' requests, each round's from one wake: the meters waiting for a request get theirs at the
// round's moment, one after another, and one still ending the wait for the round before gets its own as
// soon as it is ready. A meter whose answer to the round before is still coming in holds the round back:
// no meter is asked at that moment (unless the answer ends within the grace, when all are asked then),
// and the round is the next moment's, so that a slow meter is not written as silent while it answers and
// each row holds every meter's answer to the same moment.
class Wake {
  public:
    Wake(std::vector<std::unique_ptr<Meter>>& meters, const Grid& grid, std::mutex& lock,
         std::condition_variable& told)
        : meters_(meters), grid_(grid), lock_(lock), told_(told) {}

    // Guarded by the lock.
    std::deque<Sent> sent; // not yet made into a row
    bool finished = false; // no more rounds will be sent
    bool enough = false;   // the rounds are counted: no more are to be sent

    void run() {
        for (std::int64_t round = 0;; ++round) {
            // A moment the wake has fallen behind (a loaded machine, a clock that jumped) is not asked
            // late: the rounds go on from the first moment still to come, as a row's time is its moment.
            round = std::max(round, grid_.round_at_or_after(Clock::now()));
            const Time at = grid_.at(round);
            if (at >= grid_.end || !appa_log::wait_until(at)) {
                break;
            }
            std::unique_lock hold(lock_);
            if (enough) {
                break;
            }
            // An answer that ends at about this moment (one that took the longest wait, two intervals)
            // is waited for rather than held against the round.
            const Time given_up = at + request_grace;
            if (told_.wait_until(hold, given_up, [&] { return !held_back() || stop_requested(); });
                held_back()) {
                continue;
            }
            Sent out{round, {}};
            for (;;) {
                bool waiting = false;
                const std::size_t before = out.asked.size();
                for (const std::unique_ptr<Meter>& meter : meters_) {
                    if (std::find(out.asked.begin(), out.asked.end(), meter.get()) != out.asked.end()) {
                        continue;
                    }
                    if (meter->parked) {
                        meter->send(round);
                        out.asked.push_back(meter.get());
                    } else if (!meter->lost && !meter->answering) {
                        waiting = true;
                    }
                }
                hold.unlock();
                for (std::size_t i = before; i < out.asked.size(); ++i) {
                    out.asked[i]->wake();
                }
                hold.lock();
                if (!waiting || Clock::now() >= given_up || stop_requested()) {
                    break;
                }
                told_.wait_until(hold, given_up);
            }
            sent.push_back(std::move(out));
            told_.notify_all();
        }
        std::lock_guard hold(lock_);
        finished = true;
        told_.notify_all();
    }

  private:
    bool held_back() const {
        return std::any_of(meters_.begin(), meters_.end(), [](const std::unique_ptr<Meter>& meter) {
            return meter->asking >= 0 && meter->answering && meter->heard;
        });
    }

    std::vector<std::unique_ptr<Meter>>& meters_;
    const Grid& grid_;
    std::mutex& lock_;
    std::condition_variable& told_;
};

} // namespace

std::vector<Tally> run(const std::vector<MeterPort*>& ports, const Options& options,
                       const std::function<void(Round&)>& on_round) {
    Grid grid{Clock::now(), duration_cast<Clock::duration>(duration_cast<milliseconds>(options.interval))};
    std::mutex lock;
    std::condition_variable told;
    std::vector<std::unique_ptr<Meter>> meters;
    for (MeterPort* port : ports) {
        meters.push_back(std::make_unique<Meter>(*port, grid, lock, told));
    }
    std::vector<std::thread> threads;
    for (const std::unique_ptr<Meter>& meter : meters) {
        threads.emplace_back([&meter = *meter] { meter.run(); });
    }
    {
        // The first round waits for each thread to be ready for its request, so that they go out together.
        std::unique_lock hold(lock);
        told.wait_until(hold, grid.start + request_grace * 20, [&] {
            return std::all_of(meters.begin(), meters.end(),
                               [](const std::unique_ptr<Meter>& meter) { return meter->parked; });
        });
        grid.start = Clock::now();
        grid.end =
            options.duration ? grid.start + duration_cast<Clock::duration>(*options.duration) : Time::max();
    }
    const auto wall_start = std::chrono::system_clock::now();
    const Time start = grid.start;
    Wake wake(meters, grid, lock, told);
    threads.emplace_back([&wake] { wake.run(); });

    std::uint64_t counted = 0;
    while (!stop_requested() && !(options.count && counted >= *options.count)) {
        Round made;
        bool worth = false;
        {
            std::unique_lock hold(lock);
            while (wake.sent.empty() && !wake.finished && !stop_requested()) {
                told.wait_for(hold, milliseconds(20));
            }
            if (wake.sent.empty()) {
                break;
            }
            const Sent& out = wake.sent.front();
            const std::int64_t round = out.round;
            const Time at = grid.at(round);
            // The round is whole when each meter asked in it has answered or its wait has run out.
            const Time last_answer = at + appa::longest_answer_wait + request_grace + late_for_round;
            const auto whole = [&] {
                return Clock::now() >= last_answer ||
                       std::all_of(out.asked.begin(), out.asked.end(), [&](const Meter* meter) {
                           return (!meter->cells.empty() && meter->cells.back().round >= round) ||
                                  meter->asking != round;
                       });
            };
            while (!whole() && !stop_requested()) {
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
                    row = meter->stand_in();
                }
                row.time = made.time;
                reading = reading || row.reading.has_value();
                made.rows.push_back(std::move(row));
            }
            wake.sent.pop_front();
            counted += reading ? 1 : 0;
            if (options.count && counted >= *options.count) {
                wake.enough = true;
            }
        }
        if (worth && !stop_requested()) {
            on_round(made);
        }
    }
    request_stop();
    {
        // A meter waiting for its request sees the stop now rather than at the end of its slice, which
        // on a clock run faster than the system's (libfaketime) the system's waits do not keep.
        std::lock_guard hold(lock);
        for (const std::unique_ptr<Meter>& meter : meters) {
            meter->wake();
        }
    }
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
