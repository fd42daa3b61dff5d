/*
 * Builds request frames and finds frames in a byte stream that may be cut anywhere or hold noise.
 * FrameScanner keeps each possible header as a candidate, decides it when its checksum byte
 * arrives, and queues the frames that win over overlapping ones. AnswerParser gives the scanner a
 * judge that knows the meter's answers, then turns the found frames into readings or error kinds.
 * Positions count from the start of the stream since the last reset, so bytes_ has to be indexed
 * relative to origin_. Feed bytes, then call next() until it returns nothing.
 */
#include "appa/protocol.h"
#include "appa/tables.h"

#include <algorithm>
#include <numeric>

namespace appa {
namespace {

// The answers of other APPA generations to the same request: a 10x model said to send 41 bytes,
// the modern "read information" and the older 500 series "read all data".
constexpr std::array<std::uint8_t, 3> other_generation_lengths{0x29, 0x34, 0x36};

bool other_generation_length(std::uint8_t length) {
    return std::find(other_generation_lengths.begin(), other_generation_lengths.end(), length) !=
           other_generation_lengths.end();
}

Reading decode_frame(const Frame& frame) {
    return decode(std::span<const std::uint8_t, payload_size>(frame.data.data(), payload_size));
}

// Ranks a candidate whose checksum already matches. An answer of a known length wins at once over
// earlier unfinished headers, a 14-byte payload with codes outside the tables is dropped as a
// chance match, and the rest wait their turn.
Verdict judge_answer(const Frame& frame) {
    if (frame.command != read_all_data) {
        return Verdict::in_turn;
    }
    if (frame.length == payload_size) {
        return within_tables(decode_frame(frame)) ? Verdict::at_once : Verdict::not_a_frame;
    }
    return other_generation_length(frame.length) ? Verdict::at_once : Verdict::in_turn;
}

} // namespace

// The low eight bits of the sum: the bytes before the last one of the hand-built 12.345 V test
// frame add up to 0x1B0, so that frame ends in 0xB0.
std::uint8_t checksum(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

std::vector<std::uint8_t> make_frame(std::uint8_t command, std::span<const std::uint8_t> data) {
    // Longer data is cut without an error, which keeps the frame size in step with the length byte
    // and within what the scanner accepts.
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
    // Dropping the decided bytes once a feed keeps the buffer small without moving it for every byte.
    const std::size_t keep = keep_from();
    // keep is a stream position, so the old origin_ has to be subtracted before it is moved.
    // Frames already in found_ are copies and do not need these bytes.
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(keep - origin_));
    origin_ = keep;
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

std::optional<Frame> FrameScanner::next() {
    const std::size_t end = origin_ + bytes_.size();
    // Stops at the first byte that yields a frame and leaves later bytes for the next call. One
    // byte can settle several frames, so the queue is emptied before more bytes are taken in.
    while (found_.empty() && scanned_ < end) {
        take_in();
    }
    if (found_.empty()) {
        return std::nullopt;
    }
    Frame frame = found_.front();
    found_.pop_front();
    return frame;
}

void FrameScanner::reset() {
    bytes_.clear();
    origin_ = scanned_ = decided_ = 0;
    candidates_.clear();
    found_.clear();
}

std::size_t FrameScanner::buffered() const {
    return origin_ + bytes_.size() - keep_from();
}

// The oldest position still needed: the first candidate's start, else a header only partly seen,
// else the end of the scanned bytes.
std::size_t FrameScanner::keep_from() const {
    if (!candidates_.empty()) {
        return candidates_.front().start;
    }
    return header_begun(decided_).value_or(scanned_);
}

// A header not yet whole can only begin in the last three bytes taken in.
std::optional<std::size_t> FrameScanner::header_begun(std::size_t from) const {
    for (std::size_t start = std::max({from, decided_, origin_, scanned_ < 3 ? 0 : scanned_ - 3});
         start < scanned_; ++start) {
        if (at(start) == start_byte && (start + 1 == scanned_ || at(start + 1) == start_byte)) {
            return start;
        }
    }
    return std::nullopt;
}

// One byte at a time, whatever the feeds were: that is what makes the frames found independent of them.
void FrameScanner::take_in() {
    using State = Candidate::State;
    const std::size_t position = scanned_++;
    // Bytes before origin_ were let go as no possible start.
    if (position >= std::max(decided_, origin_) + 3) {
        // position is the length byte here, and last becomes the position of the checksum: a
        // header at 0 with length 14 ends at byte 18.
        const std::size_t start = position - 3;
        if (at(start) == start_byte && at(start + 1) == start_byte && at(position) <= max_data_size) {
            candidates_.push_back({start, start + at(position) + 4, State::unfinished});
        }
    }
    bool decided = false;
    bool dropped = false;
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
        Candidate& candidate = candidates_[i];
        if (candidate.state != State::unfinished || candidate.last != position) {
            continue;
        }
        decided = true;
        const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(candidate.start - origin_);
        const auto sum =
            std::accumulate(first, first + static_cast<std::ptrdiff_t>(position - candidate.start), 0u);
        if (static_cast<std::uint8_t>(sum) != at(position)) {
            candidate.state = State::bad;
            continue;
        }
        Frame frame;
        frame.command = at(candidate.start + 2);
        frame.length = at(candidate.start + 3);
        std::copy_n(first + header_size, frame.length, frame.data.begin());
        switch (judge_ != nullptr ? judge_(frame) : Verdict::in_turn) {
        case Verdict::not_a_frame:
            candidate.state = State::dropped;
            dropped = true;
            break;
        case Verdict::in_turn:
            candidate.state = State::good;
            break;
        case Verdict::at_once:
            candidate.state = State::good;
            // A false header in front may claim a long length; without this, waiting for its end
            // would hold back an answer that is already complete.
            for (std::size_t before = 0; before < i; ++before) {
                if (candidates_[before].state == State::unfinished) {
                    candidates_[before].state = State::dropped;
                    dropped = true;
                }
            }
            break;
        }
    }
    if (dropped) {
        // Erased after the loop, since erasing inside it would shift the indexes in use.
        std::erase_if(candidates_,
                      [](const Candidate& candidate) { return candidate.state == State::dropped; });
    }
    // Besides a decision, only a byte that shows no header begins inside a frame with a wrong sum can
    // change what is found, and only in the three bytes after it.
    const bool bad_head_waits = !candidates_.empty() && candidates_.front().state == State::bad &&
                                scanned_ <= candidates_.front().last + 4;
    if (decided || bad_head_waits) {
        settle();
    }
}

// Decides candidates from the front so that frames come out in stream order, and stops at the
// first one that still depends on bytes to come.
void FrameScanner::settle() {
    using State = Candidate::State;
    while (!candidates_.empty()) {
        const Candidate head = candidates_.front();
        if (head.state == State::unfinished) {
            return;
        }
        if (head.state == State::good) {
            emit(head, true);
            continue;
        }
        // With a wrong sum it may be the first pair of 55 55 55 rather than a broken frame: a frame
        // starting inside it that checks out wins.
        bool inner_good = false;
        // In 55 55 55 00 0E the first pair reads as a frame of length 0 whose sum, 0xFF, does not
        // match 0x0E. The header starting one byte later is then unfinished, so the bad one waits
        // and is discarded if the later frame checks out.
        const std::optional<std::size_t> begun = header_begun(head.start + 1);
        bool inner_unfinished = begun && *begun <= head.last;
        for (std::size_t i = 1; i < candidates_.size() && candidates_[i].start <= head.last; ++i) {
            inner_good = inner_good || candidates_[i].state == State::good;
            inner_unfinished = inner_unfinished || candidates_[i].state == State::unfinished;
        }
        if (inner_good) {
            candidates_.pop_front();
        } else if (inner_unfinished) {
            return;
        } else {
            emit(head, false);
        }
    }
}

void FrameScanner::emit(const Candidate& candidate, bool checksum_ok) {
    Frame frame;
    frame.offset = candidate.start;
    frame.command = at(candidate.start + 2);
    frame.length = at(candidate.start + 3);
    const auto data = bytes_.begin() + static_cast<std::ptrdiff_t>(candidate.start - origin_ + header_size);
    std::copy_n(data, frame.length, frame.data.begin());
    frame.checksum_ok = checksum_ok;
    found_.push_back(frame);
    // Bytes up to the checksum now belong to this frame, so headers that began inside it are
    // removed and none can be opened there later.
    decided_ = candidate.last + 1;
    while (!candidates_.empty() && candidates_.front().start < decided_) {
        candidates_.pop_front();
    }
}

AnswerParser::AnswerParser() : scanner_(judge_answer) {
}

std::optional<Answer> AnswerParser::next() {
    while (std::optional<Frame> frame = scanner_.next()) {
        Answer answer;
        answer.offset = frame->offset;
        answer.command = frame->command;
        answer.length = frame->length;
        // With a wrong sum only the offset, command and length are passed on; the data is not
        // decoded.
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
            answer.reading = decode_frame(*frame);
        } else if (answer_to_request && other_generation_length(frame->length)) {
            answer.kind = Answer::Kind::unsupported_meter;
        } else {
            answer.kind = Answer::Kind::unrecognised;
        }
        return answer;
    }
    return std::nullopt;
}

} // namespace appa
