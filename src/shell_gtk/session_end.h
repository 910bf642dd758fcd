// The desktop session ends programs with SIGTERM at log-out, a terminal with SIGINT or SIGHUP:
// each ends the application exactly as the tray's "Quit" does (exit code 0), so that what Quit
// saves and finishes is saved and finished then too.
#pragma once

#include "shell_gtk/application.h"

namespace tandrel::shell {

// Handles SIGTERM, SIGINT and SIGHUP on the UI loop from now on.
void quit_on_end_signals(Application& app);

}  // namespace tandrel::shell
