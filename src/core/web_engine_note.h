// The web engine's name and version as the window shell found it, for what the host reports
// about itself (the diagnostics archive's versions).
#pragma once

#include <string>

namespace tandrel {

void note_web_engine(std::string description);
// What was noted; "not known in this process" before (tandrel-invoke has no web view).
std::string noted_web_engine();

}  // namespace tandrel
