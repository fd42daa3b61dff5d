/*
 * Turns one reading's codes and counts into the texts a display would show, with the code tables
 * as the source of names. displayed() leads: it looks up function and range, then has each of the
 * two displays worded as OL, a word or digits. Function, range and content codes the tables lack
 * come out as numbers, while an unknown unit is left blank. Nothing is kept between calls.
 */
#include "appa/display.h"
#include "appa/tables.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace appa {
namespace {

// Contents for which the display shows a word instead of digits.
constexpr std::array<std::uint8_t, 7> word_contents{0x26, 0x27, 0x28, 0x29, 0x30, 0x31, 0x32};

// Asked in two places that must agree: a content shown as a word in the main text is not repeated
// as its annotation.
bool shows_word(std::uint8_t content) {
    for (std::uint8_t code : word_contents) {
        if (code == content) {
            return true;
        }
    }
    return false;
}

std::string function_name(const Reading& reading, Symbols symbols) {
    const FunctionInfo* info = find_function(reading.rotor, reading.blue);
    if (info == nullptr) {
        char text[32];
        std::snprintf(text, sizeof text, "Function %u/%u", static_cast<unsigned>(reading.rotor),
                      static_cast<unsigned>(reading.blue));
        return text;
    }
    if (symbols == Symbols::unicode && info->function == Function::temperature_c) {
        return "Temperature \u00B0C";
    }
    if (symbols == Symbols::unicode && info->function == Function::temperature_f) {
        return "Temperature \u00B0F";
    }
    return with_symbols(info->name, symbols);
}

std::string content_name(std::uint8_t content) {
    if (auto text = content_text(content)) {
        return std::string(*text);
    }
    char text[16];
    std::snprintf(text, sizeof text, "Content 0x%02X", static_cast<unsigned>(content));
    return text;
}

DisplayText text_of(const Display& display, bool overload, Symbols symbols) {
    DisplayText text;
    // Set before the early returns, so that OL and words keep their unit in this field though it
    // is not part of what is shown.
    text.unit = unit_symbol(display.unit, symbols);
    if (overload) {
        text.overload = true;
        text.shown = "OL";
        return text;
    }
    if (shows_word(display.content)) {
        text.shown = content_name(display.content);
        return text;
    }
    text.value = value_text(display.count, display.decimals);
    text.shown = text.unit.empty() ? text.value : text.value + " " + text.unit;
    return text;
}

} // namespace

std::string with_symbols(std::string_view text, Symbols symbols) {
    std::string out(text);
    if (symbols == Symbols::ascii) {
        return out;
    }
    constexpr std::pair<std::string_view, std::string_view> spellings[] = {
        {"Ohm", "\u03A9"}, {"deg", "\u00B0"}, {"uF", "\u00B5F"}};
    for (const auto& [ascii, symbol] : spellings) {
        // The search goes on after the symbol just put in, not at the old offset, since the two
        // differ in length: "kOhm" is matched at 1 and searched again from 3, as the omega takes
        // two bytes.
        for (std::size_t at = out.find(ascii); at != std::string::npos;
             at = out.find(ascii, at + symbol.size())) {
            out.replace(at, ascii.size(), symbol);
        }
    }
    return out;
}

std::string value_text(std::int32_t count, std::uint8_t decimals) {
    // Widened first, because the lowest 32-bit count has no positive counterpart in 32 bits.
    const std::int64_t signed_count = count;
    std::string digits = std::to_string(signed_count < 0 ? -signed_count : signed_count);
    if (decimals > 0) {
        // Zeros are added until one digit stands before the point: -1 with 4 decimals becomes
        // "00001", then "0.0001", and the sign goes on last.
        if (digits.size() <= decimals) {
            digits.insert(0, decimals + 1 - digits.size(), '0');
        }
        digits.insert(digits.size() - decimals, 1, '.');
    }
    return signed_count < 0 ? "-" + digits : digits;
}

std::string unit_symbol(std::uint8_t unit, Symbols symbols) {
    return with_symbols(unit_text(unit), symbols);
}

DisplayedReading displayed(const Reading& reading, Symbols symbols) {
    DisplayedReading shown;
    shown.function = function_name(reading, symbols);
    if (const RangeInfo* range = find_range(reading.rotor, reading.blue, reading.range)) {
        shown.range = with_symbols(range->label, symbols);
    } else {
        shown.range = "range " + std::to_string(reading.range);
    }
    shown.manual = reading.manual;
    const std::uint8_t content = reading.main.content;
    if (content != content_none && content != content_reading && !shows_word(content)) {
        shown.annotation = content_name(content);
    }
    // Only a live reading can show OL; a held or maximum value at the full-scale count keeps its
    // digits.
    shown.main = text_of(reading.main, content == content_reading && reading.overload(), symbols);
    // Either code is enough to count the sub display as used; with a unit but no content, its
    // function stays empty.
    if (reading.sub.unit != unit_none || reading.sub.content != content_none) {
        shown.sub = text_of(reading.sub, false, symbols);
        if (reading.sub.content != content_none) {
            shown.sub_function = content_name(reading.sub.content);
        }
    }
    return shown;
}

} // namespace appa
