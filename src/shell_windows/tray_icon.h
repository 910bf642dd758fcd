// The notification-area icon with the two-item menu, through Shell_NotifyIconW. The menu's
// items and what they do are the shared tray logic (core/tray_menu.h).
#pragma once

#include "shell_windows/application.h"

namespace tandrel::shell_windows {

// The icon's id and callback message, and the menu's command ids (first item, then the next).
// Tests drive the running program with them as the notification area and the menu would.
inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTrayCallback = WM_APP + 2;
inline constexpr UINT kFirstMenuCommand = 40001;

// Creates the tray icon and its menu for `app` (the setup hook), and offers the icon's balloon
// notifications to app.notifier(). Throws ShellError when the icon cannot be loaded. An icon the
// notification area does not take (Explorer busy, or not running yet at log-on) is offered again
// every few seconds and whenever Explorer starts (TaskbarCreated); the program runs on
// meanwhile. The icon is removed when the window goes.
void create_tray(Application& app);

}  // namespace tandrel::shell_windows
