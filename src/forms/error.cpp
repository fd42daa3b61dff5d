#include "error.h"

#include "system_message.h"

#include <windows.h>

namespace forms {

std::wstring SystemMessage(unsigned long code) {
    std::wstring text = winsys::SystemMessage(code);
    if (text.empty()) {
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
