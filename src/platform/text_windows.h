// UTF-8 (the host's text everywhere) to and from UTF-16 (the Win32 "W" calls).
#pragma once

#include <string>
#include <string_view>

namespace tandrel::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for a Win32 error code (GetLastError), without the closing period and line
// break, e.g. "The system cannot find the file specified".
std::string win32_error_text(unsigned long code);

}  // namespace tandrel::platform
