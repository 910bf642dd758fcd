// The window's light or dark look on Linux: GTK's dark variant of its theme (which WebKitGTK also
// reports to the page as its preferred colour scheme) and the colour of the web view before the
// page has drawn anything.
#pragma once

#include <webkit2/webkit2.h>

#include "core/appearance.h"

namespace tandrel::shell {

class Application;

// Whether the desktop asks for dark: GNOME's color-scheme "prefer-dark" when that setting exists,
// else a GTK theme whose name ends in "-dark" (Adwaita-dark, Yaru-dark …).
bool system_prefers_dark();

// Sets GTK's dark preference for this application and, when `view` is given, the view's
// background. UI thread only; call before the window is first drawn to start dark.
void apply_window_appearance(WebKitWebView* view, bool dark);

// The same for a new choice from any thread: queued to the main loop.
void follow_appearance(Application& app, Appearance appearance);

}  // namespace tandrel::shell
