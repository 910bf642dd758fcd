// Starting the program at log-in, in the tray with its window hidden: on Linux an XDG autostart
// entry ($XDG_CONFIG_HOME, else ~/.config, /autostart/com.tandrel.desktop.desktop); on Windows
// the value "Tandrel Desktop" under the user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run). Each starts the program with
// kHiddenStartOption. Only that one entry (by its name) is ever written or removed.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tandrel::platform {

// The option the log-in start passes: open in the tray with the window hidden.
inline constexpr const char* kHiddenStartOption = "--hidden";

class AutostartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the entry lives, as text (a file path, or the registry key and value name).
std::string autostart_location();

// Whether the entry is there and would start something (on Linux not switched off with
// Hidden=true inside it).
bool autostart_enabled();

// Writes the entry so that it starts `program` (an absolute path) with kHiddenStartOption,
// replacing an earlier one of ours. Throws AutostartError with the reason.
void enable_autostart(const std::filesystem::path& program);

// Removes the entry; nothing happens when there is none. Throws AutostartError with the reason.
void disable_autostart();

// Removes the entry when the program it starts no longer exists (the program was removed or
// moved). Answers whether it removed it. Never throws.
bool remove_stale_autostart();

// The desktop program's file in `folder` (tandrel-desktop, on Windows tandrel-desktop.exe).
std::filesystem::path desktop_program_in(const std::filesystem::path& folder);

// One argument of a Desktop Entry's Exec key, quoted and escaped as the Desktop Entry
// Specification asks (and as the key file format escapes it again). Linux only.
std::string desktop_exec_argument(const std::string& argument);

}  // namespace tandrel::platform
