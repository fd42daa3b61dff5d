/*
 * Turns each request into the bytes to send back and the delay before them. A source picked once
 * from the options supplies a complete answer, and the responder then numbers it and damages it
 * according to the fault settings. Silence is decided before the source is asked, so an unanswered
 * request uses up neither a script line nor an answer number.
 */
#include "responder.h"

#include "appa/protocol.h"
#include "appa/tables.h"
#include "script.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string_view>

namespace appa_sim {
namespace {

// Needs no file: it shows DC volts, AC volts with a frequency on the sub display, and ohms, one
// period each.
class Demo : public AnswerSource {
  public:
    explicit Demo(Seconds period) : period_(period) {}

    std::vector<std::uint8_t> next(Seconds since_start) override {
        const double t = since_start.count();
        appa::Reading reading;
        // Whole periods since the start, modulo 3, choose the mode: with a 5 s period, 12 s gives
        // 2 and so ohms, and 15 s is back at DC volts. The period must not be zero.
        switch (static_cast<long>(t / period_.count()) % 3) {
        case 0:
            reading = live(appa::Function::dc_v, 1, 3.3 + 0.2 * wave(t, 17) + noise(0.0015));
            break;
        case 1:
            reading = live(appa::Function::ac_v, 3, 230.0 + 2.0 * wave(t, 11) + noise(0.1));
            // The count is in tenths, matching the 1 decimal: 50.0 Hz becomes 500.
            reading.sub = {static_cast<std::int32_t>(std::lround((50.0 + 0.05 * wave(t, 7)) * 10)), 1,
                           appa::unit_hertz, appa::content_frequency};
            break;
        default:
            reading = live(appa::Function::ohm, 2, 4.7 + 0.01 * wave(t, 29) + noise(0.0005));
            break;
        }
        const auto frame = appa::encode(reading);
        return {frame.begin(), frame.end()};
    }

  private:
    static double wave(double t, double period) { return std::sin(2 * std::numbers::pi * t / period); }

    double noise(double amplitude) { return std::uniform_real_distribution(-amplitude, amplitude)(random_); }

    // The function must be in the table and the range must be an index into its ranges, as both
    // are used directly.
    static appa::Reading live(appa::Function function, std::uint8_t range, double value) {
        const appa::FunctionInfo& info = *appa::find_function(function);
        const appa::RangeInfo& scale = info.ranges[range];
        appa::Reading reading;
        reading.rotor = info.rotor;
        reading.blue = info.blue;
        reading.range = range;
        // The value is in the range's own unit, so only the decimal point moves: 4.7 with 3
        // decimals becomes 4700.
        reading.main = {static_cast<std::int32_t>(std::lround(value * std::pow(10.0, scale.decimals))),
                        scale.decimals, scale.unit, appa::content_reading};
        return reading;
    }

    Seconds period_;
    // The fixed seed gives the same noise sequence in every run.
    std::minstd_rand random_{109};
};

class Script : public AnswerSource {
  public:
    explicit Script(std::vector<appa::Reading> readings) : readings_(std::move(readings)) {}

    std::vector<std::uint8_t> next(Seconds) override {
        const auto frame = appa::encode(readings_[next_]);
        // Starts over after the last reading. The list must not be empty; load() refuses files
        // that would make it so.
        next_ = (next_ + 1) % readings_.size();
        return {frame.begin(), frame.end()};
    }

  private:
    std::vector<appa::Reading> readings_;
    std::size_t next_ = 0;
};

// Replays the file's bytes with no encoding or checksum applied, so a file may hold damaged frames
// as well.
class Frames : public AnswerSource {
  public:
    explicit Frames(std::vector<std::vector<std::uint8_t>> frames) : frames_(std::move(frames)) {}

    std::vector<std::uint8_t> next(Seconds) override {
        const auto& frame = frames_[next_];
        next_ = (next_ + 1) % frames_.size();
        return frame;
    }

  private:
    std::vector<std::vector<std::uint8_t>> frames_;
    std::size_t next_ = 0;
};

// Only the length of these answers matters to a 109N driver; the contents are merely plausible.
std::vector<std::uint8_t> other_generation_answer(MeterKind meter) {
    std::vector<std::uint8_t> data;
    // Pads short values with blanks and cuts long ones, so a field has the same width whatever its
    // text.
    const auto text = [&data](std::string_view value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            data.push_back(static_cast<std::uint8_t>(i < value.size() ? value[i] : ' '));
        }
    };
    switch (meter) {
    case MeterKind::appa_10x:
        data.assign(0x29, 0x00);
        break;
    case MeterKind::modern:
        text("APPA 506B", 32);
        text("12345678", 16);
        data.insert(data.end(), {0x06, 0x00, 0x64, 0x00}); // model id, firmware 1.00
        break;
    case MeterKind::appa_500:
        text("APPA 505", 10);
        text("12345678", 8);
        // Zeros fill the answer up to 54 bytes, 36 of them after the 10 + 8 of text.
        data.resize(0x36, 0x00);
        break;
    case MeterKind::appa_109n:
        break;
    }
    return appa::make_frame(appa::read_all_data, data);
}

class OtherGeneration : public AnswerSource {
  public:
    explicit OtherGeneration(MeterKind meter) : frame_(other_generation_answer(meter)) {}
    std::vector<std::uint8_t> next(Seconds) override { return frame_; }

  private:
    std::vector<std::uint8_t> frame_;
};

constexpr std::uint8_t garbage[] = {0x00, 0xFF, 0x55, 0x13, 0x55, 0x55};
constexpr std::uint8_t stall[] = {0x55, 0x55, 0x55, 0x00, 0x40};

// Zero means off and must be tested first, or the modulo would divide by it. With 3, answers 3, 6
// and 9 are hit.
bool hits(unsigned every, unsigned number) {
    return every != 0 && number % every == 0;
}

} // namespace

// A meter other than the 109N overrides the source, so a script or frame file given with it is not
// even opened.
std::unique_ptr<AnswerSource> make_source(const Options& options) {
    if (options.meter != MeterKind::appa_109n) {
        return std::make_unique<OtherGeneration>(options.meter);
    }
    switch (options.source) {
    case Source::script:
        return std::make_unique<Script>(load_script(options.file));
    case Source::frames:
        return std::make_unique<Frames>(load_frames(options.file));
    case Source::demo:
        break;
    }
    return std::make_unique<Demo>(options.demo_period);
}

Responder::Responder(const Options& options)
    : source_(make_source(options)), faults_(options.faults), delay_(options.delay) {
}

// The switch-on silence counts from the first request, the other one from the start of the clock.
// With silent_after 10 and silent_for 2, requests from 10 s up to, but not including, 12 s go
// unanswered.
bool Responder::silent(Seconds since_start) {
    if (!first_request_) {
        first_request_ = since_start;
    }
    if (faults_.switch_on_after && since_start < *first_request_ + *faults_.switch_on_after) {
        return true;
    }
    if (!faults_.silent_after || since_start < *faults_.silent_after) {
        return false;
    }
    return !faults_.silent_for || since_start < *faults_.silent_after + *faults_.silent_for;
}

std::optional<PlannedAnswer> Responder::answer(Seconds since_start) {
    if (silent(since_start)) {
        return std::nullopt;
    }
    PlannedAnswer planned{source_->next(since_start), delay_, ++answers_};
    auto& bytes = planned.bytes;
    // Copied before previous_ is overwritten. The first answer has no predecessor and stands in
    // for it.
    const std::vector<std::uint8_t> broken_off = previous_.empty() ? bytes : previous_;
    previous_ = bytes;
    if (hits(faults_.bad_checksum_every, planned.number) && !bytes.empty()) {
        // 0xFF wraps to 0x00, so the last byte changes in any case.
        ++bytes.back();
    }
    if (hits(faults_.truncate_every, planned.number) && bytes.size() > faults_.truncate_to) {
        bytes.resize(faults_.truncate_to);
    }
    // Puts the start of the previous answer in front of the whole current one, as if the meter had
    // broken off and begun again.
    if (hits(faults_.restart_every, planned.number)) {
        bytes.insert(bytes.begin(), broken_off.begin(),
                     broken_off.begin() + std::min<std::size_t>(faults_.restart_after, broken_off.size()));
    }
    if (hits(faults_.stall_every, planned.number)) {
        bytes.insert(bytes.begin(), std::begin(stall), std::end(stall));
    }
    // Each insertion goes to the front, so when several faults coincide the line carries garbage,
    // stall, broken-off start, then the answer.
    if (hits(faults_.garbage_every, planned.number)) {
        bytes.insert(bytes.begin(), std::begin(garbage), std::end(garbage));
    }
    if (hits(faults_.slow_every, planned.number)) {
        // Replaces the normal delay rather than adding to it.
        planned.delay = faults_.slow_delay;
    }
    return planned;
}

} // namespace appa_sim
