#include "shell_windows/tray_icon.h"

#include <shellapi.h>

#include <cwchar>
#include <memory>
#include <string>

#include "core/tray_menu.h"
#include "shell_windows/wide.h"

namespace tandrel::shell_windows {

namespace {

class Win32Window : public tray::Window {
 public:
  explicit Win32Window(HWND w) : w_(w) {}
  std::optional<bool> is_visible() override { return IsWindowVisible(w_) != FALSE; }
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
  bool set_focus() override { return SetForegroundWindow(w_) != FALSE; }

 private:
  HWND w_;
};

class Win32WindowOps : public tray::WindowOps {
 public:
  explicit Win32WindowOps(Application& app) : app_(app) {}
  tray::Window* find_window(std::string_view label) override {
    HWND w = app_.find_window(std::string(label));
    if (!w) return nullptr;
    window_ = std::make_unique<Win32Window>(w);
    return window_.get();
  }
  void exit(int code) override { app_.exit(code); }

 private:
  Application& app_;
  std::unique_ptr<Win32Window> window_;
};

struct Tray {
  Application& app;
  Win32WindowOps ops;
  HICON icon = nullptr;
  bool added = false;
  UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

  explicit Tray(Application& a) : app(a), ops(a) {}

  NOTIFYICONDATAW data(HWND w) const {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = w;
    d.uID = kTrayIconId;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = kTrayCallback;
    d.hIcon = icon;
    const std::wstring tip = widen(tray::kTooltip);
    std::wcsncpy(d.szTip, tip.c_str(), std::size(d.szTip) - 1);
    return d;
  }

  bool add(HWND w) {
    NOTIFYICONDATAW d = data(w);
    added = Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
    return added;
  }

  void remove(HWND w) {
    if (!added) return;
    NOTIFYICONDATAW d = data(w);
    Shell_NotifyIconW(NIM_DELETE, &d);
    added = false;
  }

  void show_menu(HWND w) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    UINT command = kFirstMenuCommand;
    for (const tray::MenuItem& item : tray::menu_items()) {
      AppendMenuW(menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), command++,
                  widen(item.text).c_str());
    }
    POINT at;
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if our window is in the foreground.
    SetForegroundWindow(w);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, w, nullptr);
    PostMessageW(w, WM_NULL, 0, 0);
    DestroyMenu(menu);
  }

  // The icon's mouse messages as the shared handler sees them.
  void on_icon(HWND w, UINT mouse) {
    using tray::ButtonState;
    using tray::IconEventKind;
    using tray::MouseButton;
    tray::IconEvent event{IconEventKind::Move};
    switch (mouse) {
      case WM_LBUTTONDOWN: event = {IconEventKind::Click, MouseButton::Left, ButtonState::Down}; break;
      case WM_LBUTTONUP: event = {IconEventKind::Click, MouseButton::Left, ButtonState::Up}; break;
      case WM_LBUTTONDBLCLK: event = {IconEventKind::DoubleClick, MouseButton::Left, ButtonState::Down}; break;
      case WM_RBUTTONDOWN: event = {IconEventKind::Click, MouseButton::Right, ButtonState::Down}; break;
      case WM_RBUTTONUP: event = {IconEventKind::Click, MouseButton::Right, ButtonState::Up}; break;
      case WM_MBUTTONDOWN: event = {IconEventKind::Click, MouseButton::Middle, ButtonState::Down}; break;
      case WM_MBUTTONUP: event = {IconEventKind::Click, MouseButton::Middle, ButtonState::Up}; break;
      default: break;
    }
    tray::handle_icon_event(ops, event);
    // The menu opens on a right click, as for every icon in the notification area.
    if (mouse == WM_RBUTTONUP || mouse == WM_CONTEXTMENU) show_menu(w);
  }

  bool on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND w = app.find_window(app.config().label);
    if (!w) return false;
    if (message == kTrayCallback && wparam == kTrayIconId) {
      on_icon(w, static_cast<UINT>(lparam));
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
    if (message == WM_DESTROY) {
      remove(w);
      return false;  // the shell goes on with its own handling
    }
    if (message == taskbar_created && taskbar_created != 0) {
      add(w);  // Explorer started again and forgot every icon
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
  tray->icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource),
                                             IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  if (!tray->icon) throw ShellError("the application has no icon for the tray");
  if (!tray->add(w)) throw ShellError("cannot add the tray icon to the notification area");
  app.add_message_hook([tray](UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    result = 0;
    return tray->on_message(message, wparam, lparam);
  });
}

}  // namespace tandrel::shell_windows
