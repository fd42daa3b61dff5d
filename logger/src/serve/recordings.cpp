#include "recordings.h"

#include "live.h"
#include "row.h"

namespace appa_log {

void Recordings::update(const Recording& changed) {
    if (!list_.empty() && list_.back().number == changed.number) {
        list_.back() = changed;
        return;
    }
    list_.push_back(changed);
    ++made_;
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

void Recordings::append_metrics(std::string& out) const {
    append_metric(out, "appa_recordings_total", "counter", "Recordings --record-when started in this run.");
    out += "appa_recordings_total " + std::to_string(made_) + "\n";
    append_metric(out, "appa_recording", "gauge", "1 while a recording of --record-when is going on, 0 otherwise.");
    out += std::string("appa_recording ") + (recording() ? "1" : "0") + "\n";
}

} // namespace appa_log
