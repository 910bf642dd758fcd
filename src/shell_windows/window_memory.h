// The main window where it was left (Windows): followed while it moves, resizes and
// (un)maximises, saved when it hides or is destroyed, and applied before it is first shown. The
// file keeps the client size in logical pixels and the frame's top-left corner in physical
// pixels, so that a monitor of another scale gives the same size in logical pixels; the place is
// held to the work area of a monitor that still exists (a removed monitor brings the window
// back, centred, on the primary one).
#pragma once

#include <filesystem>

#include <windows.h>

#include "shell_windows/application.h"

namespace tandrel::shell_windows {

// Right after the window is made: moves it to the saved place (nothing when there is none or
// `file` is empty) and follows it from then on through `app`'s message hooks. Answers whether it
// was maximised, for the first show.
bool restore_window_place(Application& app, HWND w, const WindowConfig& config, const std::filesystem::path& file);

}  // namespace tandrel::shell_windows
