#include "platform/crash_report.h"

namespace tandrel::platform {

// No report on Windows yet (a minidump from an unhandled-exception filter is the way there).
void install_crash_reporter(const std::filesystem::path&) {}

std::vector<std::filesystem::path> take_unnoted_crash_reports(const std::filesystem::path&) { return {}; }

}  // namespace tandrel::platform
