// Who the program is to the desktop's shell: on Windows the AppUserModelID that its taskbar
// button, its notifications and its Start-menu shortcut share, so that a notification is
// attributed to the program and a click from the notification centre reaches it.
#pragma once

#include <filesystem>
#include <string>

namespace tandrel::platform {

// The application's id: the same as the Linux desktop file's and the session-bus name.
inline constexpr const char* kAppUserModelId = "com.tandrel.desktop";

// Gives this process the id. Answers whether it took.
//   POSIX:   nothing to do (the desktop file's name is the id); answers true.
//   Windows: SetCurrentProcessExplicitAppUserModelID, before any window is made.
bool claim_app_id(const std::string& id);

// The id this process carries; empty when none was set (or on POSIX).
//   Windows: GetCurrentProcessExplicitAppUserModelID.
std::string current_app_id();

// The program's own shortcut in this user's Start menu ("<name>.lnk" in its Programs folder);
// empty on POSIX and when the folder cannot be found.
std::filesystem::path start_menu_shortcut(const std::string& name);

// What stamp_shortcut_app_id() found.
enum class ShortcutStamp {
  Stamped,     // the shortcut now carries the id
  AlreadySet,  // it carried it already; left untouched
  Missing,     // no such shortcut
  NotOurs,     // it starts another program; left untouched
  Failed,      // it could not be read or written
};

// Gives the shortcut `shortcut`, when it starts `program`, the AppUserModelID `id`
// (System.AppUserModel.ID through its IPropertyStore), saved in place and read back from the
// file (Stamped only when the file holds it). The calling thread must have COM initialised.
//   POSIX:   Missing (there are no such shortcuts).
ShortcutStamp stamp_shortcut_app_id(const std::filesystem::path& shortcut, const std::filesystem::path& program,
                                    const std::string& id);

// The AppUserModelID a shortcut carries; empty when none (or it cannot be read). COM as above.
std::string shortcut_app_id(const std::filesystem::path& shortcut);

}  // namespace tandrel::platform
