// The APPA 109N serial protocol: frames on the wire, the meter's display record, and the
// twelve-value record the program shows. Portable C++: no operating system calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace appa {

inline constexpr std::uint8_t start_byte = 0x55;
inline constexpr std::size_t header_size = 4;
inline constexpr std::size_t max_data_size = 64;
inline constexpr std::size_t max_frame_size = max_data_size + 5;
inline constexpr std::size_t payload_size = 14;
inline constexpr std::size_t answer_size = payload_size + 5;

// "Read all data", the only command a 109N is known to understand.
inline constexpr std::uint8_t read_all_data = 0x00;
inline constexpr std::array<std::uint8_t, 5> request_frame{0x55, 0x55, 0x00, 0x00, 0xAA};

// The 8-bit sum, carry discarded, of every byte before the checksum.
std::uint8_t checksum(std::span<const std::uint8_t> bytes);

// Start bytes, command, length, data and checksum; data longer than 64 bytes is cut there.
std::vector<std::uint8_t> make_frame(std::uint8_t command, std::span<const std::uint8_t> data);

enum class Function : std::uint8_t {
    unknown,
    ac_v,
    dc_v,
    ac_dc_v,
    ac_mv,
    dc_mv,
    ac_dc_mv,
    ohm,
    low_ohm,
    diode,
    continuity,
    ac_ma,
    dc_ma,
    ac_dc_ma,
    ac_a,
    dc_a,
    ac_dc_a,
    capacitance,
    frequency,
    duty,
    temperature_c,
    temperature_f,
};

// One of the meter's two displays as sent: the count is what the digits show without the point.
struct Display {
    std::int32_t count = 0;    // signed 24-bit
    std::uint8_t decimals = 0; // 0 to 7
    std::uint8_t unit = 0;     // unit code, 0 to 31
    std::uint8_t content = 0;  // data content code; 0x01 is a live reading
    bool operator==(const Display&) const = default;
};

// The 14-byte display record of a 109N, field by field. Every byte is kept, even the ones whose
// meaning is unknown, so that encode and decode are exact inverses.
struct Reading {
    std::uint8_t rotor = 0; // rotary switch position
    std::uint8_t blue = 0;  // sub-function chosen with the blue button
    std::uint8_t key = 0;   // undocumented; 0 in every known capture
    std::uint8_t range = 0; // range index, 0 to 127
    bool manual = false;
    Display main;
    Display sub;

    // No flag exists for overload; the meter shows OL by sending the full-scale count of its range.
    bool overload() const;
    bool operator==(const Reading&) const = default;
};

Reading decode(std::span<const std::uint8_t, payload_size> payload);
// Fields wider than the wire keeps only their low bits: decimals above 7, units above 31, ranges above 127.
std::array<std::uint8_t, answer_size> encode(const Reading& reading);

// A frame found in a byte stream. Data beyond `length` is zero.
struct Frame {
    std::size_t offset = 0; // of its first start byte, in the bytes fed since the scanner was made or reset
    std::uint8_t command = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, max_data_size> data{};
    bool checksum_ok = false;

    std::span<const std::uint8_t> payload() const { return {data.data(), length}; }
};

// What a reader makes of a frame whose checksum is right.
enum class Verdict {
    in_turn,     // a frame, taken once no unfinished frame before it can still check out
    at_once,     // an answer, taken as soon as its last byte is in: unfinished frames before it are given up
    not_a_frame, // bytes that only look like one; the search goes on at the byte after its first
};
using Judge = Verdict (*)(const Frame& frame);

// Finds frames in bytes that arrive in any chunking, with anything in between. What it finds depends
// only on the bytes, never on how they were cut up: each candidate is decided as soon as its last byte
// is in. Every 55 55 pair with a length byte within the cap is a candidate, so a start byte repeated
// (55 55 55 ...) cannot hide a frame that follows. Of overlapping candidates the earliest that checks
// out wins; a candidate with a wrong checksum is returned once it is clear that none that checks out
// starts inside it. Time grows in proportion to the bytes fed.
class FrameScanner {
  public:
    // Without a judge, every frame whose checksum is right is taken in turn.
    explicit FrameScanner(Judge judge = nullptr) : judge_(judge) {}
    void feed(std::span<const std::uint8_t> bytes);
    // The next frame, or nothing until more bytes are fed.
    std::optional<Frame> next();
    void reset();
    // The bytes kept: once next() has found nothing more, those of undecided frames, a few frames'
    // worth at most however much came.
    std::size_t buffered() const;

  private:
    struct Candidate {
        enum class State { unfinished, good, bad, dropped };
        std::size_t start; // positions in the stream
        std::size_t last;  // of the checksum byte
        State state;
    };

    std::uint8_t at(std::size_t position) const { return bytes_[position - origin_]; }
    std::size_t keep_from() const;
    std::optional<std::size_t> header_begun(std::size_t from) const;
    void take_in();
    void settle();
    void emit(const Candidate& candidate, bool checksum_ok);

    Judge judge_;
    std::vector<std::uint8_t> bytes_; // the stream from position origin_ on
    std::size_t origin_ = 0;
    std::size_t scanned_ = 0; // the position of the next byte to take in
    std::size_t decided_ = 0; // no candidate starts before this
    std::deque<Candidate> candidates_;
    std::deque<Frame> found_;
};

// What a meter said in answer to the request, as the driver's reader loop sees it.
struct Answer {
    enum class Kind {
        reading,           // a valid 109N display record
        unsupported_meter, // a valid answer of another APPA generation (data length 0x29, 0x34, 0x36)
        unrecognised,      // a valid frame that is none of these
        bad_checksum,
    };
    Kind kind = Kind::unrecognised;
    std::size_t offset = 0; // of the frame's first byte, as in Frame
    std::uint8_t command = 0;
    std::uint8_t length = 0;
    Reading reading; // for Kind::reading only
    bool operator==(const Answer&) const = default;
};

// Turns the bytes from the serial line into answers. A reading or another generation's answer is taken
// as soon as its last byte is in, so that no false start before it can hold it back; a display record
// with a code outside the meter's tables is no reading, since two broken answers can pass the 8-bit sum
// by chance. An echo of the request is dropped, in case the cable echoes.
class AnswerParser {
  public:
    AnswerParser();
    void feed(std::span<const std::uint8_t> bytes) { scanner_.feed(bytes); }
    std::optional<Answer> next();
    void reset() { scanner_.reset(); }
    // Once next() has found nothing more: whether bytes are held that may yet become a frame.
    bool unfinished() const { return scanner_.buffered() > 0; }

  private:
    FrameScanner scanner_;
};

// The record the program shows for one reading. Texts are plain ASCII so that they read the same
// under every ANSI code page.
struct ReadingRecord {
    std::string mode;          // the function, "DC V"
    std::string unit;          // base unit of the main display, "V"
    std::string range;         // "2 V auto"
    std::string main_function; // data content of the main display, "Reading" or "OL"
    std::string main_unit;     // "mV"
    std::string sub_function;
    std::string sub_unit;
    std::int32_t main_value = 0; // the count as sent
    std::int32_t sub_value = 0;
    std::int32_t main_exponent = 0; // decimals: 14127 with 4 reads 1.4127
    std::int32_t sub_exponent = 0;
    std::uint32_t packet_count = 0; // set by the driver
    bool operator==(const ReadingRecord&) const = default;
};

ReadingRecord to_record(const Reading& reading);

} // namespace appa
