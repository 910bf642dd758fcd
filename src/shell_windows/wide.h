// UTF-8 <-> UTF-16 for the Win32 and WebView2 calls; the rest of the host speaks UTF-8. The
// platform layer's conversion, under the shell's names.
#pragma once

#include "platform/text_windows.h"

namespace tandrel::shell_windows {

using platform::narrow;
using platform::widen;

}  // namespace tandrel::shell_windows
