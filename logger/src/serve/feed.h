// The rounds of an answer that goes on after its header: server-sent events, the CSV file or the JSON
// array, from one row on, cut into pieces that a slow client takes one at a time. No network code here:
// the server writes the pieces, and the framing is testable on its own.
#pragma once

#include "live.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace appa_log {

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
    std::string next(const Ring& ring, const Table& table, std::size_t size, bool comment);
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
