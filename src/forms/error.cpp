#include "error.h"

#include <windows.h>

namespace forms {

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
