// The tray icon with its two-item menu, through libayatana-appindicator3.
#pragma once

#include "shell_gtk/application.h"

namespace tandrel::shell {

// Creates the tray icon and its menu for `app` (the setup hook). Throws ShellError when the
// application has no default window icon or the icon cannot be handed to the tray. Without a
// tray host on the desktop the icon simply stays invisible.
void create_tray(Application& app);

// Takes the tray item off the session bus (before the program is replaced by a new version).
void remove_tray();

}  // namespace tandrel::shell
