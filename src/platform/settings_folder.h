// Where the program keeps the owner's small per-user settings (one file per setting).
//   POSIX:   $XDG_CONFIG_HOME/tandrel-desktop when XDG_CONFIG_HOME is an absolute path, else
//            ~/.config/tandrel-desktop (settings_folder.cpp).
//   Windows: %APPDATA%\Tandrel, else the system's roaming application-data folder
//            (settings_folder_windows.cpp).
// The folder is not created here; nullopt when no home folder can be told.
#pragma once

#include <filesystem>
#include <optional>

namespace tandrel::platform {

std::optional<std::filesystem::path> user_settings_folder();

}  // namespace tandrel::platform
