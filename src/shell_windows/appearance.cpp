#include "shell_windows/appearance.h"

#include <WebView2.h>
#include <wrl/client.h>

#include "shell_windows/application.h"

namespace tandrel::shell_windows {

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE: 20 from Windows 10 20H1 on, 19 on the builds before it that had
// the attribute under its earlier number.
constexpr DWORD kImmersiveDarkMode = 20;
constexpr DWORD kImmersiveDarkModeBefore20H1 = 19;

using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

DwmSetWindowAttributeFn dwm_set_window_attribute() {
  // Loaded when first needed: a system without the desktop window manager's library (or without
  // the attribute) keeps its usual title bar.
  static const DwmSetWindowAttributeFn fn = [] {
    HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return dwm ? reinterpret_cast<DwmSetWindowAttributeFn>(
                     reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")))
               : nullptr;
  }();
  return fn;
}

HBRUSH background_brush(bool dark) {
  // One brush of each, for the life of the process (a window class may hold either).
  static const HBRUSH light = CreateSolidBrush(window_background(false));
  static const HBRUSH darkb = CreateSolidBrush(window_background(true));
  return dark ? darkb : light;
}

}  // namespace

bool system_prefers_dark() {
  DWORD value = 1;
  DWORD size = sizeof value;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  return status == ERROR_SUCCESS && value == 0;
}

COLORREF window_background(bool dark) { return dark ? RGB(11, 15, 20) : RGB(249, 250, 251); }

void apply_window_appearance(HWND w, bool dark) {
  if (!w) return;
  if (const auto set = dwm_set_window_attribute()) {
    const BOOL on = dark ? TRUE : FALSE;
    if (FAILED(set(w, kImmersiveDarkMode, &on, sizeof on))) set(w, kImmersiveDarkModeBefore20H1, &on, sizeof on);
  }
  if (HBRUSH brush = background_brush(dark)) {
    SetClassLongPtrW(w, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush));
    InvalidateRect(w, nullptr, TRUE);
  }
}

void prefer_color_scheme(ICoreWebView2* view, Appearance appearance) {
  if (!view) return;
  Microsoft::WRL::ComPtr<ICoreWebView2_13> view13;
  if (FAILED(view->QueryInterface(IID_ICoreWebView2_13, reinterpret_cast<void**>(view13.GetAddressOf()))) || !view13) {
    return;
  }
  Microsoft::WRL::ComPtr<ICoreWebView2Profile> profile;
  if (FAILED(view13->get_Profile(&profile)) || !profile) return;
  const COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme = appearance == Appearance::Dark    ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                                     : appearance == Appearance::Light ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT
                                                                                       : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO;
  profile->put_PreferredColorScheme(scheme);
}

void follow_appearance(Application& app, Appearance appearance) {
  app.post([&app, appearance] {
    apply_window_appearance(app.find_window(app.config().label),
                            appearance_is_dark(appearance, system_prefers_dark()));
  });
}

}  // namespace tandrel::shell_windows
