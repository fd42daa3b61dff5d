#include "feed.h"

#include <algorithm>

namespace appa_log {

std::string Feed::next(const Ring& ring, std::size_t size, bool comment) {
    std::string out;
    if (ended_) {
        return out;
    }
    if (!started_) {
        // An events client that loses the connection tries again after 2 s.
        out = kind_ == Kind::events ? "retry: 2000\n\n"
              : kind_ == Kind::json ? "["
                                    : std::string(csv_header());
    }
    // Rows overwritten while the client was slow are gone; it goes on with the oldest held.
    cursor_ = std::max(cursor_, ring.first());
    const std::uint64_t end = kind_ == Kind::events ? ring.last() : std::min(last_, ring.last());
    // At least one row a piece, whatever came before it.
    for (std::size_t before = out.size(); cursor_ <= end && (out.size() < size || out.size() == before);
         ++cursor_) {
        const Row& row = ring.at(cursor_);
        switch (kind_) {
        case Kind::events:
            out += "id: " + std::to_string(cursor_) + "\ndata: ";
            append_json(out, row, cursor_);
            out += "\n\n";
            break;
        case Kind::csv:
            out += csv_row(row);
            break;
        case Kind::json:
            if (sent_row_) {
                out += ",\n";
            }
            append_json(out, row, cursor_);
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

} // namespace appa_log
