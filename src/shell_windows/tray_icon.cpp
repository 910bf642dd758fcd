#include "shell_windows/tray_icon.h"

#include <shellapi.h>
#include <windowsx.h>

#include <cstdlib>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

#include "core/tray_menu.h"
#include "shell_windows/wide.h"

namespace tandrel::shell_windows {

namespace {

// How often an icon the notification area did not take is offered again (Explorer busy, or
// not running yet at log-on).
constexpr UINT kRetryMs = 2000;
constexpr UINT_PTR kRetryTimer = 0x7A1;

// Copies UTF-8 text into a fixed field, cut so that it fits with its terminator and no UTF-16
// pair is split.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::string& text) {
  std::wstring w = widen(text);
  if (w.size() > N - 1) {
    w.resize(N - 1);
    if (!w.empty() && w.back() >= 0xD800 && w.back() <= 0xDBFF) w.pop_back();
  }
  std::wmemcpy(field, w.c_str(), w.size() + 1);
}

class Win32Window : public tray::Window {
 public:
  Win32Window(Application& app, HWND w) : app_(app), w_(w) {}
  // A minimised window is not on the screen: "Show / Hide" brings it back rather than hiding it.
  std::optional<bool> is_visible() override { return IsWindowVisible(w_) != FALSE && IsIconic(w_) == FALSE; }
  bool hide() override {
    ShowWindow(w_, SW_HIDE);
    return true;
  }
  bool show() override {
    ShowWindow(w_, SW_SHOW);
    return true;
  }
  bool unminimize() override {
    if (IsIconic(w_)) ShowWindow(w_, SW_RESTORE);
    return true;
  }
  bool set_focus() override {
    const bool ok = SetForegroundWindow(w_) != FALSE;
    app_.focus_view();
    return ok;
  }

 private:
  Application& app_;
  HWND w_;
};

class Win32WindowOps : public tray::WindowOps {
 public:
  explicit Win32WindowOps(Application& app) : app_(app) {}
  tray::Window* find_window(std::string_view label) override {
    HWND w = app_.find_window(std::string(label));
    if (!w) return nullptr;
    window_ = std::make_unique<Win32Window>(app_, w);
    return window_.get();
  }
  void exit(int code) override { app_.exit(code); }

 private:
  Application& app_;
  std::unique_ptr<Win32Window> window_;
};

// The automation build can be told to find the notification area busy for the first few adds.
int failures_to_pretend() {
#ifdef TANDREL_AUTOMATION
  const char* v = std::getenv("TANDREL_TEST_TRAY_ADD_FAILURES");
  return v ? std::atoi(v) : 0;
#else
  return 0;
#endif
}

struct Tray {
  Application& app;
  Win32WindowOps ops;
  HICON icon = nullptr;
  HICON balloon_icon = nullptr;
  bool added = false;
  // NOTIFYICON_VERSION_4 taken: the callback's layout and the keyboard's messages are the new ones.
  bool version4 = false;
  bool retrying = false;
  int pretend_failures = failures_to_pretend();
  UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

  explicit Tray(Application& a) : app(a), ops(a) {}
  ~Tray() {
    if (icon) DestroyIcon(icon);
    if (balloon_icon) DestroyIcon(balloon_icon);
  }

  NOTIFYICONDATAW data(HWND w) const {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = w;
    d.uID = kTrayIconId;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    d.uCallbackMessage = kTrayCallback;
    d.hIcon = icon;
    copy_field(d.szTip, std::string(tray::kTooltip));
    return d;
  }

  // The icons at the sizes the notification area's scale asks for (its DPI is the window's
  // monitor's at the time; Explorer sends TaskbarCreated again when it changes).
  bool load_icons(HWND w) {
    const UINT dpi = GetDpiForWindow(w);
    HICON small = load_app_icon(GetSystemMetricsForDpi(SM_CXSMICON, dpi), GetSystemMetricsForDpi(SM_CYSMICON, dpi));
    HICON large = load_app_icon(GetSystemMetricsForDpi(SM_CXICON, dpi), GetSystemMetricsForDpi(SM_CYICON, dpi));
    if (!small) {
      if (large) DestroyIcon(large);
      return false;
    }
    if (icon) DestroyIcon(icon);
    if (balloon_icon) DestroyIcon(balloon_icon);
    icon = small;
    balloon_icon = large;
    return true;
  }

  bool add(HWND w) {
    NOTIFYICONDATAW d = data(w);
    if (pretend_failures > 0) {
      --pretend_failures;
      added = false;
    } else {
      added = Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
      // An icon of ours still there (Explorer answered late): take it over.
      if (!added) added = Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
    }
    if (added) {
      d.uVersion = NOTIFYICON_VERSION_4;
      version4 = Shell_NotifyIconW(NIM_SETVERSION, &d) != FALSE;
      if (retrying) KillTimer(w, kRetryTimer);
      retrying = false;
    } else if (!retrying) {
      std::fprintf(stderr, "tandrel-desktop: the notification area did not take the icon; trying again\n");
      retrying = SetTimer(w, kRetryTimer, kRetryMs, nullptr) != 0;
    }
    return added;
  }

  void remove(HWND w) {
    if (retrying) KillTimer(w, kRetryTimer);
    retrying = false;
    if (!added) return;
    NOTIFYICONDATAW d = data(w);
    Shell_NotifyIconW(NIM_DELETE, &d);
    added = false;
  }

  std::string balloon(HWND w, const std::string& title, const std::string& body) {
    if (!added) return "the notification-area icon is not there";
    NOTIFYICONDATAW d = data(w);
    d.uFlags = NIF_INFO;
    copy_field(d.szInfoTitle, title);
    // An empty text would take a shown balloon away instead of showing one.
    copy_field(d.szInfo, body.empty() ? std::string(" ") : body);
    d.dwInfoFlags = NIIF_RESPECT_QUIET_TIME;
    if (balloon_icon) {
      d.dwInfoFlags |= NIIF_USER | NIIF_LARGE_ICON;
      d.hBalloonIcon = balloon_icon;
    } else {
      d.dwInfoFlags |= NIIF_INFO;
    }
    if (!Shell_NotifyIconW(NIM_MODIFY, &d)) return "the notification area did not take the notification";
    return {};
  }

  void show_menu(HWND w, POINT at) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    UINT command = kFirstMenuCommand;
    for (const tray::MenuItem& item : tray::menu_items()) {
      AppendMenuW(menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), command++,
                  widen(item.text).c_str());
    }
    // The menu closes when the user clicks elsewhere only if our window is in the foreground.
    SetForegroundWindow(w);
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    TrackPopupMenuEx(menu, align | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, w, nullptr);
    PostMessageW(w, WM_NULL, 0, 0);
    DestroyMenu(menu);
  }

  // The icon's messages as the shared handler sees them. With version 4 the keyboard selects
  // the icon too (NIN_KEYSELECT: Space or Enter; NIN_SELECT after a click) and the menu comes
  // with WM_CONTEXTMENU (right click, Shift+F10, the menu key), anchored where the icon is.
  void on_icon(HWND w, UINT what, POINT anchor) {
    using tray::ButtonState;
    using tray::IconEventKind;
    using tray::MouseButton;
    tray::IconEvent event{IconEventKind::Move};
    switch (what) {
      case WM_LBUTTONDOWN: event = {IconEventKind::Click, MouseButton::Left, ButtonState::Down}; break;
      case WM_LBUTTONUP: event = {IconEventKind::Click, MouseButton::Left, ButtonState::Up}; break;
      case NIN_KEYSELECT: event = {IconEventKind::Click, MouseButton::Left, ButtonState::Up}; break;
      case WM_LBUTTONDBLCLK: event = {IconEventKind::DoubleClick, MouseButton::Left, ButtonState::Down}; break;
      case WM_RBUTTONDOWN: event = {IconEventKind::Click, MouseButton::Right, ButtonState::Down}; break;
      case WM_RBUTTONUP: event = {IconEventKind::Click, MouseButton::Right, ButtonState::Up}; break;
      case WM_MBUTTONDOWN: event = {IconEventKind::Click, MouseButton::Middle, ButtonState::Down}; break;
      case WM_MBUTTONUP: event = {IconEventKind::Click, MouseButton::Middle, ButtonState::Up}; break;
      case NIN_BALLOONUSERCLICK:
        app.open_notifications();
        return;
      default: break;  // NIN_SELECT follows WM_LBUTTONUP, which brought the window back already
    }
    tray::handle_icon_event(ops, event);
    if ((version4 && what == WM_CONTEXTMENU) || (!version4 && what == WM_RBUTTONUP)) show_menu(w, anchor);
  }

  bool on_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    HWND w = app.find_window(app.config().label);
    if (!w) return false;
    if (message == kTrayCallback) {
      // Version 4: lParam holds the event and the icon's id, wParam the anchor point.
      // Before it: wParam is the id, lParam the mouse message, the pointer where the mouse is.
      const UINT id = version4 ? HIWORD(lparam) : static_cast<UINT>(wparam);
      if (id != kTrayIconId) return false;
      POINT anchor{};
      if (version4) {
        anchor = {GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
      } else {
        GetCursorPos(&anchor);
      }
      on_icon(w, version4 ? LOWORD(lparam) : static_cast<UINT>(lparam), anchor);
      return true;
    }
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
      const UINT command = LOWORD(wparam);
      const auto items = tray::menu_items();
      if (command >= kFirstMenuCommand && command < kFirstMenuCommand + items.size()) {
        tray::handle_menu_event(ops, items[command - kFirstMenuCommand].id);
        return true;
      }
      return false;
    }
    if (message == WM_TIMER && wparam == kRetryTimer) {
      add(w);
      return true;
    }
    if (message == WM_DESTROY || (message == WM_ENDSESSION && wparam)) {
      remove(w);
      return false;  // the shell goes on with its own handling
    }
    if (message == taskbar_created && taskbar_created != 0) {
      // Explorer started again and forgot every icon (or the task bar's scale changed).
      added = false;
      load_icons(w);
      add(w);
      result = 0;
      return true;
    }
    return false;
  }
};

}  // namespace

void create_tray(Application& app) {
  HWND w = app.find_window(app.config().label);
  if (!w) throw ShellError("the tray needs the main window");
  auto tray = std::make_shared<Tray>(app);
  if (!tray->load_icons(w)) throw ShellError("the application has no icon for the tray");
  // Explorer's broadcast reaches us also when we run at a higher integrity than it does.
  if (tray->taskbar_created) ChangeWindowMessageFilterEx(w, tray->taskbar_created, MSGFLT_ALLOW, nullptr);
  // Not in the notification area yet (Explorer busy or not started at log-on): tried again by a
  // timer and on TaskbarCreated; the program runs on meanwhile.
  tray->add(w);
  app.add_message_hook([tray](UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    result = 0;
    return tray->on_message(message, wparam, lparam, result);
  });
  app.set_balloon([tray, &app](const std::string& title, const std::string& body) -> std::string {
    HWND window = app.find_window(app.config().label);
    if (!window) return "the window is gone";
    return tray->balloon(window, title, body);
  });
}

}  // namespace tandrel::shell_windows
