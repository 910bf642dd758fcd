// The window's light or dark look on Windows: the title bar (Windows 10 20H1 and later, Windows
// 11), the window's own background while the view is made and while a resize catches up, the
// view's background before the page paints, and the colour scheme the browser reports to the
// page (its profile's preferred colour scheme, on runtimes that have it).
#pragma once

#include <windows.h>

#include "core/appearance.h"

struct ICoreWebView2;

namespace tandrel::shell_windows {

class Application;

// Whether Windows' apps are set to dark (Settings > Personalisation > Colours): the user's
// AppsUseLightTheme value is 0. False when it cannot be read (before Windows 10 1809).
bool system_prefers_dark();

// The page's background (its gray-50) in each look, as the window and the view paint it.
COLORREF window_background(bool dark);

// Dark title bar and background for the window `w`. UI thread.
void apply_window_appearance(HWND w, bool dark);

// The colour scheme the page sees as its system's: "auto" for System, else light or dark. A
// runtime without profiles (before ICoreWebView2_13) is left as it is. UI thread.
void prefer_color_scheme(ICoreWebView2* view, Appearance appearance);

// A new choice from any thread: the main window follows on the UI thread.
void follow_appearance(Application& app, Appearance appearance);

}  // namespace tandrel::shell_windows
