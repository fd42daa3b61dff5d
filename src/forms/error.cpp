#include "error.h"

#include <windows.h>

namespace forms {

std::string ToUtf8(const std::wstring& text) {
    if (text.empty())
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

static std::wstring Decode(unsigned codePage, const char* text, int length) {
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

std::wstring SystemMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer != nullptr) {
        text.assign(buffer, length);
        LocalFree(buffer);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
            text.pop_back();
    } else {
        // Not std::to_wstring: it would bring in the wide printf family for this one number.
        std::string number = std::to_string(code);
        text = L"System error " + std::wstring(number.begin(), number.end()) + L".";
    }
    return text;
}

void ThrowLastError(const std::wstring& what) {
    DWORD code = GetLastError();
    throw Error(what + L" " + SystemMessage(code));
}

} // namespace forms
