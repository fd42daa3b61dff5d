// The rounds of an answer that goes on after its header: server-sent events, the CSV file or the JSON
// array, from one row on, cut into pieces that a slow client takes one at a time. No network code here:
// the server writes the pieces, and the framing is testable on its own.
#pragma once

#include "ring.h"
#include "serve_limits.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace appa_log {

// The event text of each of the newest rows, made once for every stream that sends it: a round goes
// to dozens of streams at once.
class EventTexts {
  public:
    // Row `seq` of `ring`, which holds it; an older row than those kept is made anew each time.
    const std::string& at(const Ring& ring, const Table& table, std::uint64_t seq);

  private:
    // As far back as a stream may be before it is closed for falling behind.
    static constexpr std::size_t kept = max_stream_lag + 1;
    std::uint64_t first_ = 0; // the row of texts_.front()
    std::deque<std::string> texts_; // empty where not made yet
    std::string older_;
};

class Feed {
  public:
    enum class Kind { events, csv, json };

    // From the row `from` on; a CSV or JSON answer ends after the row `last`, events go on with each
    // new row.
    Feed(Kind kind, std::uint64_t from, std::uint64_t last) : kind_(kind), cursor_(from), last_(last) {}

    Kind kind() const { return kind_; }
    std::uint64_t from() const { return cursor_; }

    // The rows not yet sent, from the oldest still held, until the piece holds about `size` bytes; empty
    // when there is nothing to send. With `comment`, an events feed with no row to send gives a comment
    // line, which keeps a proxy from closing a quiet stream.
    // An events feed takes each row's text from `texts` where given.
    std::string next(const Ring& ring, const Table& table, std::size_t size, bool comment,
                     EventTexts* texts = nullptr);
    // The last event of a stream that is closed to make room for a newer one: the browser comes back
    // after `back_in`, rather than at once.
    static std::string last_event(std::chrono::seconds back_in);
    // A CSV or JSON answer is whole once its last piece is out; events never are.
    bool ended() const { return ended_; }
    // Every row held is in a piece given out.
    bool caught_up(const Ring& ring) const { return kind_ == Kind::events ? cursor_ > ring.last() : ended_; }

  private:
    Kind kind_;
    std::uint64_t cursor_; // the next row to send
    std::uint64_t last_;
    bool started_ = false; // the first piece, with what comes before the rows, is out
    bool sent_row_ = false;
    bool ended_ = false;
};

} // namespace appa_log
