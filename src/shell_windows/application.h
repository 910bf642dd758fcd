// The Windows window shell: one Win32 window labelled "main" holding the WebView2 view of the
// embedded interface (webview2_host.h), one instance per user, and the application's message
// loop. The Windows sibling of src/shell_gtk/application.h, with the same surface for main.
#pragma once

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/appearance.h"
#include "core/command_registry.h"
#include "core/desktop_notifier.h"
#include "shell_windows/webview2_host.h"

namespace tandrel::shell_windows {

class ShellError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The compiled-in description of the main window and where its content comes from.
struct WindowConfig {
  std::string label = "main";
  std::string title = "Tandrel";
  int width = 1200;  // client area, logical pixels
  int height = 800;
  int min_width = 800;
  int min_height = 600;
  // Empty: the embedded interface at tandrel://app/. Otherwise this development address.
  std::string dev_url;
  // Start in the tray: the window and the view are made but the window is not shown (a start at
  // log-in, "--hidden"); the tray icon, a second start or a notification brings it forward.
  bool start_hidden = false;
  // The owner's last choice of look (kept by set_appearance): the window starts in it.
  Appearance appearance = Appearance::System;
  // Where the window's size, position and maximised state are kept between runs; empty: centred
  // at its configured size every time.
  std::filesystem::path state_file;
};

// Whether the program's command line asks for a hidden start ("--hidden").
bool wants_hidden_start();

WindowConfig default_window_config();

// The main window's class name; a second start finds the first one's window by it.
inline constexpr const wchar_t* kWindowClass = L"com.tandrel.desktop.main";
// Automation build only: this registered message (wParam: a DPI) makes the window handle
// WM_DPICHANGED for that DPI as if it had moved to such a monitor, and answers the native
// gave-up text's font height in pixels (0 while that text is not shown). Wine gives a running
// window no other DPI, so the tests reach the program's WM_DPICHANGED handling this way.
inline constexpr const wchar_t* kTestDpiChangedMessage = L"com.tandrel.desktop.test-dpi-changed";
// Resource id of the application icon (tandrel-desktop.rc).
inline constexpr int kIconResource = 1;

// The application icon made for exactly cx x cy pixels from the nearest larger image (not the
// shared copy LoadIcon caches at one size); nullptr when there is none. The caller destroys it.
HICON load_app_icon(int cx, int cy);

class Application final : public ViewOwner {
 public:
  using SetupHook = std::function<void(Application&)>;
  // A look at the window's messages before the shell's own handling; true when it was handled
  // (`result` is then the answer).
  using MessageHook = std::function<bool(UINT message, WPARAM, LPARAM, LRESULT& result)>;
  // Shows a notification from the tray icon: empty once shown, else why not. UI thread.
  using Balloon = std::function<std::string(const std::string& title, const std::string& body)>;

  // Joins COM's single-threaded apartment and registers the window class.
  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // When another instance of this user runs already: asks it to bring its window to the front
  // and returns true (this start then ends). Otherwise this process becomes the instance.
  bool hand_over_to_running_instance();

  // Opens http(s) and mailto links in the default browser instead of the web view.
  void register_link_opener();
  void set_command_handler(const CommandRegistry* registry) { registry_ = registry; }
  const CommandRegistry* command_handler() const override { return registry_; }
  void set_setup_hook(SetupHook hook) { setup_ = std::move(hook); }
  // Run when Windows ends the session (log-off, shut-down) before the process is ended: the
  // same work as after the message loop, e.g. finishing the secret saves already asked for.
  void set_session_end_hook(std::function<void()> hook) { session_end_ = std::move(hook); }

  // Checks the WebView2 runtime (a native message and a non-zero code when it is missing or too
  // old), creates the main window, starts the web view, runs the setup hook and the message
  // loop. Returns the exit code asked for through exit() (0 when the window was closed).
  int run(const WindowConfig& config);

  // Ends the message loop; run() returns `code`. UI thread only.
  void exit(int code);

  // From any thread: quits as exit(0) does and keeps `then` for run_after_quit(). Dropped when a
  // quit has begun already (the user's Quit wins over an update).
  void quit_for_update(std::function<void()> then);
  // After run() and the runtime's shutdown: runs what quit_for_update kept, if anything.
  void run_after_quit();

  // The window with this label, or nullptr (before run(), or after it was closed).
  HWND find_window(const std::string& label) const;

  // Un-minimises, shows and focuses the main window, the keyboard focus in the page.
  void bring_to_front();

  // Keyboard focus into the page, when there is one.
  void focus_view();

  // A click on one of our notifications: the window forward, then the page's notification
  // center (kOpenNotificationsEvent on its window).
  void open_notifications();

  // System notifications through the tray icon; callable from any thread. Its show() answers
  // with the reason when the icon is not in the notification area.
  DesktopNotifier& notifier();
  void set_balloon(Balloon balloon) { balloon_ = std::move(balloon); }

  // Hands `uri` to the default handler; false when it is not a link we pass on (only http,
  // https and mailto are) or the link opener is not registered.
  bool open_external(const std::string& uri) const override;

  // Runs `task` on the UI thread; callable from any thread. Dropped once the window is gone.
  void post(std::function<void()> task) override;

  void add_message_hook(MessageHook hook) { hooks_.push_back(std::move(hook)); }

  const WindowConfig& config() const { return config_; }
  const std::string& development_url() const override { return config_.dev_url; }
  Appearance appearance() const override { return config_.appearance; }

  // Shows a native message box (UTF-8 text) owned by the main window, if there is one.
  void show_error(const std::string& text) const;

 private:
  class Notifier;
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void create_window();
  void set_icons(HWND w);
  void view_visibility(bool shown);
  void web_view_failed(long hresult);
  std::string show_notification(const std::string& title, const std::string& body);

  WindowConfig config_;
  const CommandRegistry* registry_ = nullptr;
  SetupHook setup_;
  std::function<void()> session_end_;
  Balloon balloon_;
  std::unique_ptr<Notifier> notifier_;
  std::vector<MessageHook> hooks_;
  DWORD ui_thread_ = 0;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  HBRUSH background_ = nullptr;
  bool link_opener_ = false;
  bool com_ = false;
  int exit_code_ = 0;
  // The view could not be made: its message, shown once the loop has ended (0: none).
  long view_failure_ = 0;
  bool quitting_ = false;
  bool looping_ = false;  // the message loop runs
  bool start_maximized_ = false;
  std::function<void()> after_quit_;
  HANDLE instance_mutex_ = nullptr;
  std::atomic<HWND> hwnd_{nullptr};
  std::unique_ptr<WebViewHost> web_;
};

}  // namespace tandrel::shell_windows
