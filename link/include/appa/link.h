// The link to the meter, above the protocol and below any operating system: one request with its
// answer over a byte port that each system implements, and the rules by which a client polls.
// Portable C++: no operating system calls.
#pragma once

#include "appa/protocol.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace appa {

// How a client polls the meter. Our driver and appa-log both keep to these.
inline constexpr std::chrono::milliseconds poll_cadence{500};
inline constexpr std::chrono::milliseconds silence_limit{1500};
inline constexpr std::chrono::milliseconds reopen_interval{1000};
// The meter answers in under 0.5 s; a request is given no longer than this.
inline constexpr std::chrono::milliseconds longest_answer_wait{1000};

// The serial line as the link needs it: bytes out, bytes in.
class BytePort {
  public:
    enum class Result {
        done,
        failed,  // the line refused: the cable's adapter is gone
        stopped, // the client asked to stop while the port waited
    };
    // Drops whatever arrived unread, so that a late answer to an earlier request cannot pass for the
    // answer to this one, then sends all of `bytes`.
    virtual Result write(std::span<const std::uint8_t> bytes) = 0;
    // Waits up to `wait` for bytes and puts what has arrived into `into`; `got` is 0 when none came.
    virtual Result read(std::span<std::uint8_t> into, std::chrono::milliseconds wait, std::size_t& got) = 0;

  protected:
    ~BytePort() = default;
};

// What one request came to.
struct Exchange {
    enum class Outcome {
        answered,    // a valid answer of an APPA meter, of this generation or another
        silent,      // no valid answer within the wait
        port_failed, // the port refused a read or a write
        stopped,     // a stop was asked for while waiting
    };
    Outcome outcome = Outcome::silent;
    Answer answer; // for Outcome::answered
    // The frames passed over on the way, in order: bad checksums, and valid frames that are no answer.
    std::vector<Answer> rejected;
    // The wait ran out inside a frame: an answer that began and was broken off.
    bool cut_short = false;
};

// The time as the owner of a link keeps it: the steady clock in the driver and appa-log, a test's own
// in the tests.
class LinkClock {
  public:
    using Time = std::chrono::steady_clock::time_point;
    virtual Time now() = 0;
    // Waits until `at`, or less when the link is to stop: false then.
    virtual bool wait_until(Time at) = 0;

  protected:
    ~LinkClock() = default;
};

// How long a request waits for its answer: `usual` when nothing comes, and up to `longest` while an
// answer that has begun is still arriving, so that a slow meter's answer is read to its end rather than
// cut short by the next request.
struct AnswerWait {
    std::chrono::milliseconds usual;
    std::chrono::milliseconds longest;
};

// Sends the request and reads until the parser has an answer or the wait has passed.
Exchange ask(BytePort& port, AnswerParser& parser, AnswerWait wait, LinkClock& clock);
// The same on the steady clock, with one wait for silence and for an answer under way.
Exchange ask(BytePort& port, AnswerParser& parser, std::chrono::milliseconds wait);

// The state of the link, as a client shows it.
enum class LinkState {
    closed,            // no link
    waiting,           // the port is open, the meter has not answered yet
    live,              // the latest answer was a 109N reading
    no_answer,         // nothing heard for the silence limit
    port_lost,         // the port failed; it is opened again every reopen interval
    unsupported_meter, // the latest answer came from another APPA generation
};

// The polling rules as one state machine. It is told the time and what happened, and says the state
// and what to do next. It never reads a clock: every time comes from its caller.
class PollRules {
  public:
    using Time = std::chrono::steady_clock::time_point;
    enum class Step {
        none,   // the link is closed
        ask,    // send a request
        reopen, // open the port again
    };
    struct Next {
        Step step = Step::none;
        Time at{};
    };

    // `cadence`: the time from one request to the next.
    PollRules() = default;
    explicit PollRules(std::chrono::milliseconds cadence) : cadence_(cadence) {}

    // The port opened, at first or again: the meter is asked at once.
    void opened(Time now);
    // A request goes out: the next is due a cadence after this one was due, never before now, so a
    // request that went out late does not bring the next one forward.
    void asking(Time now);
    // The request about to go out was due at `at`: for a client that asks on a grid of its own (appa-log's
    // rounds, which can pass a moment by), so that the next request is due a cadence after the grid's.
    void due_at(Time at);
    // An answer of this generation or another; frames that are no answer change nothing.
    void answered(Time now, Answer::Kind kind);
    // Silence changes nothing at once: the state turns to no_answer when the silence limit has passed
    // since the meter was last heard, whether or not anyone asks.
    void silent(Time) {}
    void port_failed(Time now);
    void reopen_failed(Time now);
    void closed();

    LinkState state(Time now) const;
    Next next() const { return next_; }
    std::chrono::milliseconds cadence() const { return cadence_; }

  private:
    std::chrono::milliseconds cadence_ = poll_cadence;
    LinkState state_ = LinkState::closed; // never no_answer: that follows from heard_at_
    Time heard_at_{};                     // of the latest answer, or of the opening before any
    Next next_;
};

// What a link's owner lends the loop below: its port, which it can close and open again, and its clock.
class LinkSide : public LinkClock {
  public:
    virtual BytePort& port() = 0;
    // Opens the port again after it failed; true when it is open.
    virtual bool reopen() = 0;
    virtual void close() = 0;

  protected:
    ~LinkSide() = default;
};

// What one turn of the loop did.
struct Turn {
    enum class Kind {
        stopped,       // the link is to stop, or was closed
        reopened,      // the lost port is open again
        reopen_failed, // and is still lost
        asked,         // a request went out; `exchange` is what came of it
    };
    Kind kind = Kind::stopped;
    PollRules::Time at{};   // when the step was taken: the request went out, or the port was tried
    PollRules::Time done{}; // when the turn ended
    Exchange exchange;
};

// The one loop that polls a meter by the rules, for the driver's one meter and for each of appa-log's:
// each turn waits for the step the rules call for, takes it on the owner's port and tells the rules what
// came of it.
class LinkLoop {
  public:
    LinkLoop(LinkSide& side, PollRules& rules) : side_(side), rules_(rules) {}

    // No request waits past `end` for its answer, nor does a turn begin after it.
    Turn turn(PollRules::Time end = PollRules::Time::max());

  private:
    LinkSide& side_;
    PollRules& rules_;
    AnswerParser parser_;
};

} // namespace appa
