/*
 * Keeps a bounded list of the newest recordings and writes it as JSON. A change with the last
 * entry's number replaces that entry; any other is appended and counted as a new recording.
 */
#include "recordings.h"

#include "json.h"
#include "row.h"

namespace appa_log {

void Recordings::update(const Recording& changed) {
    if (!list_.empty() && list_.back().number == changed.number) {
        list_.back() = changed;
        return;
    }
    list_.push_back(changed);
    ++made_;
    // Only the list loses its oldest entry; made_ keeps the full count.
    if (list_.size() > RecorderRules::listed) {
        list_.pop_front();
    }
}

std::string Recordings::json() const {
    std::string out;
    Json json(out);
    json.open_array();
    for (const Recording& recording : list_) {
        json.open_object().key("number").number(recording.number);
        json.member("start", iso_time(recording.start)).member("trigger", iso_time(recording.trigger));
        json.member("end", iso_time(recording.end)).key("rounds").number(recording.rounds);
        json.key("over").boolean(recording.over).close();
    }
    json.close();
    return out;
}

} // namespace appa_log
