#pragma once
// Conversions between the wide texts of the W API and the 8-bit texts that come from outside it.
#include <string>

namespace forms {

std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);
// 8-bit text from a caller that speaks the system's ANSI code page; null gives an empty text.
std::wstring FromAnsi(const char* text);

} // namespace forms
