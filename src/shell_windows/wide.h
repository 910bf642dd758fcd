// UTF-8 <-> UTF-16 for the Win32 and WebView2 calls; the rest of the host speaks UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tandrel::shell_windows {

// Ill-formed input becomes U+FFFD; the result is never cut short.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace tandrel::shell_windows
