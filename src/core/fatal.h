#pragma once

#include <string_view>

namespace tandrel {

// The fatal start-up text, without the error: "error while running Tandrel Desktop".
inline constexpr std::string_view kFatalPrefix = "error while running Tandrel Desktop";

// Writes "error while running Tandrel Desktop: <error>" to standard error and returns the
// non-zero exit code the program should end with.
int report_fatal(std::string_view error);

}  // namespace tandrel
