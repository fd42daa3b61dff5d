/*
 * Converts text between UTF-16 and 8-bit code pages, calling the system twice: once to measure,
 * once to fill.
 */
#include "text.h"

#include <windows.h>

namespace forms {

std::string ToUtf8(const std::wstring& text) {
    if (text.empty())
        return {};
    // The explicit length keeps embedded nulls and leaves the terminator out of the count.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

static std::wstring Decode(unsigned codePage, const char* text, int length) {
    // The system call treats a length of 0 as an error, so empty text ends here.
    if (length <= 0)
        return {};
    int size = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
    std::wstring out(size, L'\0');
    MultiByteToWideChar(codePage, 0, text, length, out.data(), size);
    return out;
}

std::wstring FromUtf8(const std::string& text) {
    return Decode(CP_UTF8, text.data(), int(text.size()));
}

std::wstring FromAnsi(const char* text) {
    if (text == nullptr)
        return {};
    return Decode(CP_ACP, text, lstrlenA(text));
}

} // namespace forms
