// What our Windows files share below any window or port: the system's words for an error code.
#pragma once

#include <string>

namespace winsys {

// The system's description of a Win32 error code, without the line break it ends with; empty when the
// system has none.
std::wstring SystemMessage(unsigned long code);

} // namespace winsys
