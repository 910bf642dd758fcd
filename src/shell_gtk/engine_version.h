// The web engine's name and version, for the log's start line.
#pragma once

#include <string>

namespace tandrel::shell {

// "WebKitGTK MAJOR.MINOR.MICRO", as the library in use reports it.
std::string web_engine_version();

}  // namespace tandrel::shell
