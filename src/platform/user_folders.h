// The per-user folders of the host's own files. Each is read from the environment at every call
// (tests set it), and is empty when the system gives no usable answer.
#pragma once

#include <filesystem>

namespace tandrel::platform {

// Where the host keeps its per-user settings (the main window's place, for one).
//   POSIX:   $XDG_CONFIG_HOME/tandrel-desktop (an absolute $XDG_CONFIG_HOME, else ~/.config).
//   Windows: %LOCALAPPDATA%\Tandrel.
std::filesystem::path settings_folder();

// Where the host writes its log.
//   POSIX:   $XDG_STATE_HOME/tandrel-desktop/logs (an absolute $XDG_STATE_HOME, else
//            ~/.local/state).
//   Windows: %LOCALAPPDATA%\Tandrel\logs.
std::filesystem::path logs_folder();

}  // namespace tandrel::platform
