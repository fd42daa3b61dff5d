#pragma once
// Errors raised by the form layer and the program: a message a user can act on, kept as UTF-8 so that
// paths outside the ANSI code page survive until the error box shows them.
#include "text.h"

#include <stdexcept>
#include <string>

namespace forms {

// The system's own description of a Win32 error code, without the trailing line break.
std::wstring SystemMessage(unsigned long code);

class Error : public std::runtime_error {
  public:
    explicit Error(const std::wstring& message) : std::runtime_error(ToUtf8(message)) {}
    std::wstring Message() const { return FromUtf8(what()); }
};

// `what` says what failed in the user's words; the system's reason for the last error follows it.
[[noreturn]] void ThrowLastError(const std::wstring& what);

} // namespace forms
