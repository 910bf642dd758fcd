// The window shell: one GTK window labelled "main" holding a WebKitGTK web view that shows the
// embedded interface, the command bridge between that page and the command table, and the
// application's event loop.
#pragma once

#include <filesystem>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/command_registry.h"
#include "core/reload_budget.h"
#include "shell_gtk/rendering_policy.h"

namespace tandrel::shell {

class ShellError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The compiled-in description of the main window and where its content comes from.
struct WindowConfig {
  std::string label = "main";
  std::string title = "Tandrel";
  int width = 1200;
  int height = 800;
  int min_width = 800;
  int min_height = 600;
  // Empty: the embedded interface at tandrel://app/. Otherwise this development address.
  std::string dev_url;
  // Start in the tray: the window is made and the interface loaded, but the window is not shown
  // until the tray (or a notification) brings it forward.
  bool start_hidden = false;
  // Where the window's size, position and maximised state are kept between runs; empty: the
  // window starts centred at its configured size every time.
  std::filesystem::path state_file;
};

WindowConfig default_window_config();

class Application {
 public:
  using SetupHook = std::function<void(Application&)>;

  // Initialises GTK; throws ShellError when there is no display to open.
  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Opens http(s) and mailto links in the desktop's default handler instead of the web view.
  void register_link_opener();
  void set_command_handler(const CommandRegistry* registry) { registry_ = registry; }
  // Set up what the window does not need to be shown (the tray): run from the event loop once
  // the interface has loaded, or kSetupAtLatestMs after the loop started, whichever comes first,
  // so that its work does not hold up the web process's start. A throw ends the event loop, and
  // run() throws it.
  void set_setup_hook(SetupHook hook) { setup_ = std::move(hook); }
  static constexpr unsigned kSetupAtLatestMs = 1000;

  // Creates the web view and asks for the interface (the view's part of `config`: the development
  // address), so that the web process starts while the rest of the program is set up. Nothing is
  // shown, and no request or call of the page is taken before run(). Once only.
  void start_loading(const WindowConfig& config);

  // Creates the main window (and the view with its load when start_loading() has not), runs the
  // setup hook and the event loop. Returns the exit code asked for through exit() (0 when the
  // window was closed).
  int run(const WindowConfig& config);

  // Ends the event loop; run() returns `code`.
  void exit(int code);
  // The event loop runs and no exit() has been asked for. UI thread only.
  bool running() const { return running_; }

  // The window with this label, or nullptr (before run(), or after it was closed).
  GtkWindow* find_window(const std::string& label) const;
  WebKitWebView* main_view() const { return view_; }
  // The window holds no web view any more (it was replaced by a native message).
  void forget_view() { view_ = nullptr; }

  // Hands `uri` to the desktop's default handler; false when it is not a link we pass on
  // (only http, https and mailto are) or when no handler took it.
  bool open_external(const std::string& uri) const;

  const WindowConfig& config() const { return config_; }

  // After a click on one of our notifications: shows, un-minimises and focuses the main window,
  // then delivers kOpenNotificationsEvent on the page's `window`. UI thread only.
  void present_notifications();

 private:
  struct Bridge;

  void create_window();
  void create_view();
  void load_interface();

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  // Runs the setup hook once (from the event loop).
  void run_setup();
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
#ifdef TANDREL_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
#endif

  WindowConfig config_;
  const CommandRegistry* registry_ = nullptr;
  SetupHook setup_;
  bool setup_done_ = false;
  std::exception_ptr setup_failure_;
  guint setup_timer_ = 0;
  bool link_opener_ = false;
  int exit_code_ = 0;
  bool running_ = false;
  ReloadBudget reloads_;
  RenderingPolicy rendering_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
};

}  // namespace tandrel::shell
