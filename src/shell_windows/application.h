// The Windows window shell: one Win32 window labelled "main" holding the WebView2 view of the
// embedded interface (webview2_host.h), one instance per user, and the application's message
// loop. The Windows sibling of src/shell/application.h, with the same surface for main.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/command_registry.h"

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
};

WindowConfig default_window_config();

// The main window's class name; a second start finds the first one's window by it.
inline constexpr const wchar_t* kWindowClass = L"com.tandrel.desktop.main";
// Resource id of the application icon (tandrel-desktop.rc).
inline constexpr int kIconResource = 1;

class WebViewHost;

class Application {
 public:
  using SetupHook = std::function<void(Application&)>;
  // A look at the window's messages before the shell's own handling; true when it was handled
  // (`result` is then the answer).
  using MessageHook = std::function<bool(UINT message, WPARAM, LPARAM, LRESULT& result)>;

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
  const CommandRegistry* command_handler() const { return registry_; }
  void set_setup_hook(SetupHook hook) { setup_ = std::move(hook); }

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

  // Un-minimises, shows and focuses the main window.
  void bring_to_front();

  // Hands `uri` to the default handler; false when it is not a link we pass on (only http,
  // https and mailto are) or the link opener is not registered.
  bool open_external(const std::string& uri) const;

  // Runs `task` on the UI thread; callable from any thread. Dropped once the window is gone.
  void post(std::function<void()> task);

  void add_message_hook(MessageHook hook) { hooks_.push_back(std::move(hook)); }

  const WindowConfig& config() const { return config_; }

  // Shows a native message box (UTF-8 text) owned by the main window, if there is one.
  void show_error(const std::string& text) const;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void create_window();

  WindowConfig config_;
  const CommandRegistry* registry_ = nullptr;
  SetupHook setup_;
  std::vector<MessageHook> hooks_;
  bool link_opener_ = false;
  bool com_ = false;
  int exit_code_ = 0;
  bool quitting_ = false;
  std::function<void()> after_quit_;
  HANDLE instance_mutex_ = nullptr;
  std::atomic<HWND> hwnd_{nullptr};
  std::unique_ptr<WebViewHost> web_;
};

}  // namespace tandrel::shell_windows
