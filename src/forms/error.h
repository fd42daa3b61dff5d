#pragma once
// Errors raised by the form layer and the program: a message a user can act on, kept as UTF-8 so that
// paths outside the ANSI code page survive until the error box shows them.
#include "text.h"

#include <exception>
#include <string>

namespace forms {

// The system's own description of a Win32 error code, without the trailing line break.
std::wstring SystemMessage(unsigned long code);

// Not a std::runtime_error: that class keeps its message in the old-ABI string, which would bring the
// whole of that string into the program.
class Error : public std::exception {
  public:
    explicit Error(const std::wstring& message) : message_(ToUtf8(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    std::wstring Message() const { return FromUtf8(message_); }

  private:
    std::string message_;
};

// `what` says what failed in the user's words; the system's reason for the last error follows it.
[[noreturn]] void ThrowLastError(const std::wstring& what);

} // namespace forms
