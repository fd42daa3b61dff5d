/*
 * Cuts a byte stream into messages at each LF, whatever pieces it arrives in. Bytes gather in one
 * buffer until next() takes a message off its front, so callers repeat next() until it returns
 * nothing. An overlong line is reported once, without its text.
 */
#include "appa/scpi.h"

namespace appa::scpi {

void LineReader::feed(std::string_view bytes) {
    held_.append(bytes);
}

std::optional<LineReader::Message> LineReader::next() {
    for (;;) {
        const std::size_t end = held_.find('\n', scanned_);
        if (dropping_) {
            if (end == std::string::npos) {
                held_.clear();
                scanned_ = 0;
                return std::nullopt;
            }
            held_.erase(0, end + 1);
            scanned_ = 0;
            dropping_ = false;
            continue;
        }
        if (end == std::string::npos) {
            // Room for the CR of a CR LF still to come.
            if (held_.size() > max_message + 1) {
                held_.clear();
                scanned_ = 0;
                dropping_ = true;
                return Message{{}, true};
            }
            // No LF lies before this point, so the next search covers new bytes only.
            scanned_ = held_.size();
            return std::nullopt;
        }
        Message message{held_.substr(0, end), false};
        held_.erase(0, end + 1);
        scanned_ = 0;
        if (!message.text.empty() && message.text.back() == '\r') {
            message.text.pop_back();
        }
        // The line's LF is already erased, so dropping_ stays false and the following message is
        // kept.
        if (message.text.size() > max_message) {
            return Message{{}, true};
        }
        return message;
    }
}

} // namespace appa::scpi
