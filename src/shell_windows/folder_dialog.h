// choose_folder: the system folder picker for the interface.
#pragma once

#include <cstddef>

#include "core/command_registry.h"
#include "shell_windows/application.h"

namespace tandrel::shell_windows {

// The dialog's title.
inline constexpr const char* kFolderDialogTitle = "选择工作目录";
// Longest title a caller may give; a longer one (or none) gives kFolderDialogTitle.
inline constexpr std::size_t kMaxFolderDialogTitle = 80;

// Installs the async command `choose_folder` (optional `title`, see kMaxFolderDialogTitle): opens the system folder picker
// titled `title` or kFolderDialogTitle over the main window and answers the chosen folder's path, or null
// when the dialog is cancelled. It rejects with "A folder dialog is already open" while one is
// shown. Must be called, and the command invoked, on the UI thread.
void register_folder_dialog(CommandRegistry& registry, Application& app);

}  // namespace tandrel::shell_windows
