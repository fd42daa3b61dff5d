#include "feed.h"

#include <algorithm>

namespace appa_log {

std::string Feed::next(const Ring& ring, const Table& table, std::size_t size, bool comment) {
    std::string out;
    if (ended_) {
        return out;
    }
    if (!started_) {
        // An events client that loses the connection tries again after 2 s.
        out = kind_ == Kind::events ? "retry: 2000\n\n" : kind_ == Kind::json ? "[" : table.header();
    }
    // Rows overwritten while the client was slow are gone; it goes on with the oldest held.
    cursor_ = std::max(cursor_, ring.first());
    const std::uint64_t end = kind_ == Kind::events ? ring.last() : std::min(last_, ring.last());
    // At least one row a piece, whatever came before it.
    for (std::size_t before = out.size(); cursor_ <= end && (out.size() < size || out.size() == before);
         ++cursor_) {
        const Round& round = ring.at(cursor_);
        switch (kind_) {
        case Kind::events:
            out += "id: " + std::to_string(cursor_) + "\ndata: ";
            append_round_json(out, round, cursor_, table);
            out += "\n\n";
            // After the round they were raised or cleared in, without an id of their own: a client that
            // comes back after the round has seen them.
            for (const AlarmNotice* notice : ring.notices(cursor_)) {
                out += "event: alarm\ndata: ";
                append_alarm_json(out, *notice, table);
                out += "\n\n";
            }
            break;
        case Kind::csv:
            out += table.row(round);
            break;
        case Kind::json:
            // A row a meter, each with its meter's name.
            for (std::size_t meter = 0; meter < round.rows.size(); ++meter) {
                if (sent_row_) {
                    out += ",\n";
                }
                append_row_json(out, round, meter, cursor_, table);
                sent_row_ = true;
            }
            break;
        }
        sent_row_ = true;
    }
    started_ = true;
    if (kind_ != Kind::events && cursor_ > end) {
        if (kind_ == Kind::json) {
            out += "]\n";
        }
        ended_ = true;
    }
    if (out.empty() && comment && kind_ == Kind::events) {
        out = ":\n\n";
    }
    return out;
}

std::string Feed::last_event(std::chrono::seconds back_in) {
    return ": closed to make room for newer streams\nretry: " +
           std::to_string(std::chrono::milliseconds(back_in).count()) + "\n\n";
}

} // namespace appa_log
