/*
 * Converts between hex text and bytes. parse_hex ignores what follows a #, splits the rest at
 * blanks and commas, and accepts several bytes in one token, so 0x5500 and 55 00 give the same two
 * bytes; hex_text writes a form that parse_hex reads back.
 */
#include "appa/hex.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace appa {

std::vector<std::uint8_t> parse_hex(std::string_view text) {
    text = text.substr(0, text.find('#'));
    std::vector<std::uint8_t> bytes;
    constexpr std::string_view separators = " \t\r\n,";
    for (;;) {
        const auto first = text.find_first_not_of(separators);
        if (first == std::string_view::npos) {
            return bytes;
        }
        text.remove_prefix(first);
        std::string_view token = text.substr(0, text.find_first_of(separators));
        text.remove_prefix(token.size());
        // Quoted before the prefix goes, so an error shows the token as it was written.
        std::string quoted(1, '\'');
        quoted.append(token).push_back('\'');
        if (token.starts_with("0x") || token.starts_with("0X")) {
            token.remove_prefix(2);
        }
        if (token.empty() || token.size() % 2 != 0) {
            throw std::invalid_argument("hex bytes are two digits each, found " + quoted);
        }
        for (std::size_t i = 0; i < token.size(); i += 2) {
            unsigned byte = 0;
            const auto [end, error] = std::from_chars(token.data() + i, token.data() + i + 2, byte, 16);
            // from_chars stops without an error after one valid digit, as in 5G, so the end
            // pointer is checked too.
            if (error != std::errc() || end != token.data() + i + 2) {
                throw std::invalid_argument(quoted + " is not hex");
            }
            bytes.push_back(static_cast<std::uint8_t>(byte));
        }
    }
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
    std::string text;
    char byte[4];
    for (std::uint8_t value : bytes) {
        std::snprintf(byte, sizeof byte, text.empty() ? "%02X" : " %02X", value);
        text += byte;
    }
    return text;
}

} // namespace appa
