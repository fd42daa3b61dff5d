#include "appa/protocol.h"

#include <algorithm>
#include <numeric>

namespace appa {
namespace {

enum class Probe { not_start, too_long, incomplete, bad, good };

// The answers of other APPA generations to the same request: a 10x model said to send 41 bytes,
// the modern "read information" and the older 500 series "read all data".
constexpr std::array<std::uint8_t, 3> other_generation_lengths{0x29, 0x34, 0x36};

Probe probe(const std::vector<std::uint8_t>& buffer, std::size_t at) {
    const std::size_t size = buffer.size();
    if (at >= size || buffer[at] != start_byte) {
        return Probe::not_start;
    }
    if (at + 1 < size && buffer[at + 1] != start_byte) {
        return Probe::not_start;
    }
    if (at + header_size > size) {
        return Probe::incomplete;
    }
    const std::size_t length = buffer[at + 3];
    if (length > max_data_size) {
        return Probe::too_long;
    }
    const std::size_t frame_size = length + 5;
    if (at + frame_size > size) {
        return Probe::incomplete;
    }
    const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(at);
    const auto sum = std::accumulate(first, first + static_cast<std::ptrdiff_t>(frame_size - 1), 0u);
    return static_cast<std::uint8_t>(sum) == buffer[at + frame_size - 1] ? Probe::good : Probe::bad;
}

Frame take_frame(const std::vector<std::uint8_t>& buffer, bool checksum_ok) {
    Frame frame;
    frame.command = buffer[2];
    frame.length = buffer[3];
    std::copy_n(buffer.begin() + header_size, frame.length, frame.data.begin());
    frame.checksum_ok = checksum_ok;
    return frame;
}

} // namespace

std::uint8_t checksum(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

std::vector<std::uint8_t> make_frame(std::uint8_t command, std::span<const std::uint8_t> data) {
    data = data.first(std::min(data.size(), max_data_size));
    std::vector<std::uint8_t> frame(data.size() + 5);
    frame[0] = start_byte;
    frame[1] = start_byte;
    frame[2] = command;
    frame[3] = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.begin() + header_size);
    frame.back() = checksum(std::span(frame).first(frame.size() - 1));
    return frame;
}

void FrameScanner::feed(std::span<const std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Frame> FrameScanner::next() {
    const auto drop = [this](std::size_t count) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    };
    for (;;) {
        std::size_t start = 0;
        while (start < buffer_.size() && probe(buffer_, start) == Probe::not_start) {
            ++start;
        }
        drop(start);
        if (buffer_.empty()) {
            return std::nullopt;
        }
        const Probe first = probe(buffer_, 0);
        if (first == Probe::too_long) {
            drop(1);
            continue;
        }
        if (first == Probe::good) {
            Frame frame = take_frame(buffer_, true);
            drop(frame.length + 5u);
            return frame;
        }
        // Unfinished, it may be a false start that promises more bytes than will ever come; with a
        // wrong sum, it may be the first pair of 55 55 55 rather than a corrupted frame. Either way a
        // frame further on that checks out wins.
        bool waiting = first == Probe::incomplete;
        const std::size_t end = waiting ? buffer_.size() : buffer_[3] + 5u;
        std::size_t restart = 0;
        for (std::size_t at = 1; at < end && restart == 0; ++at) {
            const Probe later = probe(buffer_, at);
            if (later == Probe::good) {
                restart = at;
            } else if (later == Probe::incomplete) {
                waiting = true;
            }
        }
        if (restart != 0) {
            drop(restart);
            continue;
        }
        if (waiting) {
            return std::nullopt;
        }
        Frame frame = take_frame(buffer_, false);
        drop(frame.length + 5u);
        return frame;
    }
}

std::optional<Answer> AnswerParser::next() {
    while (std::optional<Frame> frame = scanner_.next()) {
        Answer answer;
        answer.command = frame->command;
        answer.length = frame->length;
        if (!frame->checksum_ok) {
            answer.kind = Answer::Kind::bad_checksum;
            return answer;
        }
        const bool answer_to_request = frame->command == read_all_data;
        if (answer_to_request && frame->length == 0) {
            continue; // the request itself, echoed
        }
        if (answer_to_request && frame->length == payload_size) {
            answer.kind = Answer::Kind::reading;
            answer.reading =
                decode(std::span<const std::uint8_t, payload_size>(frame->data.data(), payload_size));
        } else if (answer_to_request &&
                   std::find(other_generation_lengths.begin(), other_generation_lengths.end(),
                             frame->length) != other_generation_lengths.end()) {
            answer.kind = Answer::Kind::unsupported_meter;
        } else {
            answer.kind = Answer::Kind::unrecognised;
        }
        return answer;
    }
    return std::nullopt;
}

} // namespace appa
