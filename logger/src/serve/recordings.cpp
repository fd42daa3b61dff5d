#include "recordings.h"

#include "row.h"

namespace appa_log {

void Recordings::update(const Recording& changed) {
    if (!list_.empty() && list_.back().number == changed.number) {
        list_.back() = changed;
        return;
    }
    list_.push_back(changed);
    if (list_.size() > RecorderRules::listed) {
        list_.pop_front();
    }
}

std::string Recordings::json() const {
    std::string out = "[";
    for (const Recording& recording : list_) {
        if (out.size() > 1) {
            out += ',';
        }
        // Numbers and the times' own characters only: nothing here needs escaping.
        out += "{\"number\":" + std::to_string(recording.number) + ",\"start\":\"" + iso_time(recording.start) +
               "\",\"trigger\":\"" + iso_time(recording.trigger) + "\",\"end\":\"" + iso_time(recording.end) +
               "\",\"rounds\":" + std::to_string(recording.rounds) +
               ",\"over\":" + (recording.over ? "true" : "false") + "}";
    }
    return out + "]";
}

} // namespace appa_log
