// Quitting for an update: the install asks, from its worker thread, that the UI loop quit as
// Quit does; once everything has been put away, the main thread runs what the install handed
// over (the new version, which replaces this process).
#pragma once

#include <functional>

#include "shell_gtk/application.h"

namespace tandrel::shell {

// From any thread: asks `app`'s event loop to quit as Quit does and keeps `after` for
// run_after_quit(). A quit that has begun already wins: `after` is then dropped.
void quit_for_update(Application& app, std::function<void()> after);

// After the event loop has ended and async work has been finished, on the main thread: when an
// update asked for the quit, takes the tray item and the instance name off the bus and runs what
// it handed over. Otherwise does nothing.
void run_after_quit();

}  // namespace tandrel::shell
