// What the log's start line says about the system.
#pragma once

#include <string>

namespace tandrel::platform {

// One line naming the system, its version and the machine.
//   POSIX:   the distribution's PRETTY_NAME from /etc/os-release (when there is one), then
//            uname(2)'s system, release and machine, e.g. "Debian GNU/Linux 12 (bookworm); Linux
//            6.1.0-18-amd64 x86_64".
//   Windows: "Windows" with RtlGetVersion's major.minor.build and the processor architecture,
//            e.g. "Windows 10.0.22631 x86_64"; under Wine its version too.
std::string system_description();

}  // namespace tandrel::platform
