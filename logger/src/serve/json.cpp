/*
 * Builds JSON text straight into a caller's string, with no tree in between. Each key and value
 * passes through value(), which reads the innermost level to decide whether a comma is due, while
 * open() pushes a level and close() pops it. key() writes its name through string(), so the comma
 * lands before the name, and after_key_ then keeps the member's value from getting a second one.
 */
#include "json.h"

#include <cstdio>
#include <stdexcept>

namespace appa_log {

std::string figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

Json Json::in_array(std::string& out, Layout layout, bool elements) {
    Json json(out);
    // No bracket is written, since the earlier piece of the answer holds it; a later close() still
    // writes the ']' that matches it.
    json.levels_[0] = {false, layout, !elements};
    json.depth_ = 1;
    return json;
}

void Json::value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (depth_ == 0) {
        return;
    }
    Level& level = levels_[depth_ - 1];
    if (!level.empty) {
        out_ += level.layout == Layout::lines ? ",\n" : ",";
    }
    level.empty = false;
}

void Json::open(Level level, char bracket) {
    // Runs while the parent is still the innermost level, so the comma goes before the bracket and
    // the parent counts as non-empty.
    value();
    // Deeper than any answer here goes: a fault of the caller, not of a request.
    if (depth_ == std::size(levels_)) {
        throw std::logic_error("JSON nested too deep");
    }
    levels_[depth_++] = level;
    out_ += bracket;
}

Json& Json::open_object() {
    open({true, Layout::one_line, true}, '{');
    return *this;
}

Json& Json::open_array(Layout layout) {
    open({false, layout, true}, '[');
    return *this;
}

Json& Json::close() {
    if (depth_ == 0) {
        throw std::logic_error("JSON closed more than it opened");
    }
    out_ += levels_[--depth_].object ? '}' : ']';
    return *this;
}

Json& Json::key(std::string_view name) {
    string(name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

Json& Json::string(std::string_view text) {
    value();
    out_ += '"';
    for (char c : text) {
        switch (c) {
        case '"':
            out_ += "\\\"";
            break;
        case '\\':
            out_ += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out_ += escaped;
            } else {
                out_ += c;
            }
        }
    }
    out_ += '"';
    return *this;
}

Json& Json::number(std::string_view digits) {
    value();
    out_ += digits;
    return *this;
}

Json& Json::number(std::uint64_t value) {
    return number(std::to_string(value));
}

Json& Json::null() {
    return number("null");
}

Json& Json::boolean(bool value) {
    return number(value ? "true" : "false");
}

} // namespace appa_log
