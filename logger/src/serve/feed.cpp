#include "feed.h"

#include "json.h"
#include "round_json.h"

#include <algorithm>

namespace appa_log {
namespace {

void append_event(std::string& out, const Ring& ring, const Table& table, std::uint64_t seq) {
    out += "id: " + std::to_string(seq) + "\ndata: ";
    append_round_json(out, ring.at(seq), seq, table);
    out += "\n\n";
    // After the round they were raised or cleared in, without an id of their own: a client that comes
    // back after the round has seen them.
    for (const AlarmNotice* notice : ring.notices(seq)) {
        out += "event: alarm\ndata: ";
        append_alarm_json(out, *notice, table);
        out += "\n\n";
    }
}

} // namespace

const std::string& EventTexts::at(const Ring& ring, const Table& table, std::uint64_t seq) {
    const std::uint64_t newest = ring.last();
    const std::uint64_t oldest_kept = newest >= kept ? newest - kept + 1 : 0;
    while (!texts_.empty() && first_ < oldest_kept) {
        texts_.pop_front();
        ++first_;
    }
    if (texts_.empty()) {
        first_ = std::max(seq, oldest_kept);
    }
    if (seq < first_) {
        older_.clear();
        append_event(older_, ring, table, seq);
        return older_;
    }
    if (seq - first_ >= texts_.size()) {
        texts_.resize(seq - first_ + 1);
    }
    std::string& text = texts_[seq - first_];
    if (text.empty()) {
        append_event(text, ring, table, seq);
    }
    return text;
}

std::string Feed::next(const Ring& ring, const Table& table, std::size_t size, bool comment,
                       EventTexts* texts) {
    std::string out;
    if (ended_) {
        return out;
    }
    if (!started_) {
        // An events client that loses the connection tries again after 2 s.
        out = kind_ == Kind::events ? "retry: 2000\n\n" : kind_ == Kind::csv ? table.header() : "";
    }
    // The JSON answer is one array over all the pieces: each piece's writer goes on with it.
    Json rows = started_ ? Json::in_array(out, Json::Layout::lines, sent_row_) : Json(out);
    if (kind_ == Kind::json && !started_) {
        rows.open_array(Json::Layout::lines);
    }
    // Rows overwritten while the client was slow are gone; it goes on with the oldest held.
    cursor_ = std::max(cursor_, ring.first());
    const std::uint64_t end = kind_ == Kind::events ? ring.last() : std::min(last_, ring.last());
    // At least one row a piece, whatever came before it.
    for (std::size_t before = out.size(); cursor_ <= end && (out.size() < size || out.size() == before);
         ++cursor_) {
        switch (kind_) {
        case Kind::events:
            if (texts) {
                out += texts->at(ring, table, cursor_);
            } else {
                append_event(out, ring, table, cursor_);
            }
            break;
        case Kind::csv:
            out += table.row(ring.at(cursor_));
            break;
        case Kind::json: {
            // A row a meter, each with its meter's name.
            const Round round = ring.at(cursor_);
            for (std::size_t meter = 0; meter < round.rows.size(); ++meter) {
                write_row_json(rows, round, meter, cursor_, table);
            }
            break;
        }
        }
    }
    started_ = true;
    sent_row_ = sent_row_ || rows.elements();
    if (kind_ != Kind::events && cursor_ > end) {
        if (kind_ == Kind::json) {
            rows.close();
            out += '\n';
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
