/*
 * Converts between the 14-byte payload, a Reading and the text record made from it. The payload
 * holds rotor, blue, key and range bytes, then two five-byte displays at offsets 4 and 9; the read
 * and write helpers mirror each other so that decode and encode share one layout. Names come from
 * the tables, and function, range and content codes without an entry are written out as numbers.
 */
#include "appa/protocol.h"
#include "appa/tables.h"

#include <string>
#include <cstdlib>

namespace appa {
namespace {

constexpr std::uint8_t manual_bit = 0x80;

// Little-endian 24-bit two's complement: 39 30 00 is 12345, and FF FF FF becomes -1 because the
// top byte is filled with ones.
std::int32_t read_count(const std::uint8_t* bytes) {
    std::uint32_t raw = bytes[0] | (bytes[1] << 8) | (static_cast<std::uint32_t>(bytes[2]) << 16);
    if (raw & 0x800000u) {
        raw |= 0xFF000000u;
    }
    return static_cast<std::int32_t>(raw);
}

// Keeps the low 24 bits, so only counts from -8388608 to 8388607 survive a round trip.
void write_count(std::int32_t count, std::uint8_t* bytes) {
    const auto raw = static_cast<std::uint32_t>(count);
    bytes[0] = static_cast<std::uint8_t>(raw);
    bytes[1] = static_cast<std::uint8_t>(raw >> 8);
    bytes[2] = static_cast<std::uint8_t>(raw >> 16);
}

Display read_display(const std::uint8_t* bytes) {
    // The low three bits are the decimals and the upper five the unit: 0x0B is unit 1 with three
    // decimals.
    return Display{read_count(bytes), static_cast<std::uint8_t>(bytes[3] & 0x07),
                   static_cast<std::uint8_t>(bytes[3] >> 3), bytes[4]};
}

void write_display(const Display& display, std::uint8_t* bytes) {
    write_count(display.count, bytes);
    bytes[3] = static_cast<std::uint8_t>((display.unit << 3) | (display.decimals & 0x07));
    bytes[4] = display.content;
}

std::string content_label(std::uint8_t content) {
    if (auto text = content_text(content)) {
        return std::string(*text);
    }
    const char* digits = "0123456789ABCDEF";
    return std::string("Content 0x") + digits[content >> 4] + digits[content & 0xF];
}

} // namespace

bool Reading::overload() const {
    const RangeInfo* info = find_range(rotor, blue, range);
    // Texts are compared, not codes, because several codes stand for the same unit. Without a
    // known range and a matching unit there is no full scale to compare with.
    if (info == nullptr || main.unit == unit_none || unit_text(main.unit) != unit_text(info->unit)) {
        return false;
    }
    // Negative counts overload too: on the 2 V range with four decimals, 20000 and -20000 both
    // qualify.
    return std::llabs(main.count) >= full_scale_count(*info, main.decimals);
}

Reading decode(std::span<const std::uint8_t, payload_size> payload) {
    Reading reading;
    reading.rotor = payload[0];
    reading.blue = payload[1];
    reading.key = payload[2];
    reading.range = payload[3] & static_cast<std::uint8_t>(~manual_bit);
    reading.manual = (payload[3] & manual_bit) != 0;
    reading.main = read_display(&payload[4]);
    reading.sub = read_display(&payload[9]);
    return reading;
}

std::array<std::uint8_t, answer_size> encode(const Reading& reading) {
    std::array<std::uint8_t, answer_size> frame{start_byte, start_byte, read_all_data, payload_size};
    std::uint8_t* payload = &frame[header_size];
    payload[0] = reading.rotor;
    payload[1] = reading.blue;
    payload[2] = reading.key;
    // The range must stay below 0x80, as the top bit of this byte carries the manual flag.
    payload[3] = static_cast<std::uint8_t>((reading.range & ~manual_bit) | (reading.manual ? manual_bit : 0));
    write_display(reading.main, &payload[4]);
    write_display(reading.sub, &payload[9]);
    frame.back() = checksum(std::span(frame).first(answer_size - 1));
    return frame;
}

ReadingRecord to_record(const Reading& reading) {
    ReadingRecord record;
    if (const FunctionInfo* info = find_function(reading.rotor, reading.blue)) {
        record.mode = info->name;
    } else {
        record.mode = "Function " + std::to_string(reading.rotor) + "/" + std::to_string(reading.blue);
    }
    record.unit = base_unit_text(reading.main.unit);
    if (const RangeInfo* info = find_range(reading.rotor, reading.blue, reading.range)) {
        record.range = info->label;
    } else {
        record.range = "range " + std::to_string(reading.range);
    }
    record.range += reading.manual ? " manual" : " auto";
    // Only a live reading can become OL; a stored maximum at full scale keeps its label.
    record.main_function = reading.main.content == content_reading && reading.overload()
                               ? "OL"
                               : content_label(reading.main.content);
    record.main_unit = unit_text(reading.main.unit);
    record.sub_function = content_label(reading.sub.content);
    record.sub_unit = unit_text(reading.sub.unit);
    record.main_value = reading.main.count;
    record.sub_value = reading.sub.count;
    record.main_exponent = reading.main.decimals;
    record.sub_exponent = reading.sub.decimals;
    return record;
}

} // namespace appa
