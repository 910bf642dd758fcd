// The main window where it was left: the saved place is applied before the window is first
// shown, held to a monitor's work area that still exists; the place is followed while the window
// moves, resizes and (un)maximises, and saved when it hides or is destroyed (closing it, Quit and
// the end signals all destroy it).
#pragma once

#include <filesystem>

#include <gtk/gtk.h>

namespace tandrel::shell {

struct WindowConfig;

// Before the first show. `file` empty: nothing is read or saved, the window is centred.
void restore_window_place(GtkWindow* window, const WindowConfig& config, const std::filesystem::path& file);

}  // namespace tandrel::shell
