// The one part of the Windows shell that calls WebView2: the runtime check, the environment
// with its user data folder, the controller inside the main window, the embedded interface
// served under tandrel://app, the navigation guards, the command bridge and the recovery when
// the browser's processes fail. Everything it decides with is plain code elsewhere (assets,
// bridge protocol and channel, reload budget, runtime check), tested on its own.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/command_registry.h"
#include "core/appearance.h"

namespace tandrel::shell_windows {

// What the view needs of the window that holds it (the window shell's Application is one): the
// view reports to the window only through this.
class ViewOwner {
 public:
  virtual ~ViewOwner() = default;
  // The development address the interface comes from, or empty for the embedded interface.
  virtual const std::string& development_url() const = 0;
  virtual const CommandRegistry* command_handler() const = 0;
  // Runs `task` on the UI thread, from the message loop; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Hands `uri` to the default handler (http, https and mailto only).
  virtual bool open_external(const std::string& uri) const = 0;
  // The owner's last choice of look, which the view starts in.
  virtual Appearance appearance() const = 0;
};

// Posted to the main window when the view could not be made (wParam: the HRESULT). The window
// shows the one message and ends the program with kExitWebViewFailed; the view itself never
// shows a box or ends anything, so a failure inside start() or inside a browser callback never
// pulls the window away under its caller.
inline constexpr UINT kWebViewFailedMessage = WM_APP + 3;

class WebViewHost {
 public:
  // Whether the runtime can show the interface. When it cannot, shows the zh-CN message and
  // returns the exit code to end with.
  static std::optional<int> check_runtime();

  // The shipped program takes no debugging or developer switch from its environment or its
  // command line: clears the WEBVIEW2_* variables that the loader would otherwise honour
  // (browser arguments, user data folder, release channel, script debugger pipe...), except the
  // runtime folder. Returns false when the command line carries browser switches for the runtime
  // (--edge-webview-switches), which the loader would pass on and the program cannot take back.
  // With a development address everything is left as it is. Called before check_runtime(), so
  // that the check and the view see the same runtime.
  static bool prepare_environment(bool developing);

  WebViewHost(ViewOwner& owner, HWND window);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Creates the environment and the view (asynchronously) and loads the interface. A failure,
  // here or later, is posted to the window as kWebViewFailedMessage, once.
  void start();

  // Whether a failure was posted (the window is then not shown at all).
  bool failed() const;

  // The window's client area changed or the window moved.
  void resize(const RECT& client);
  void moved();

  // Whether the window is on the screen (shown and not minimised): a view that is not visible
  // is throttled by the browser and its page sees document.hidden.
  void set_visible(bool visible);

  // The window moved to a monitor of another scale (WM_DPICHANGED, with its new DPI): the native
  // text, when it is shown, takes the font and margins for the new scale.
  void dpi_changed(UINT dpi);

  // Keyboard focus into the page (the window was activated, focused or brought forward).
  void focus();

  // Fires a plain DOM event of this name on the page's window (the app's own page only).
  void dispatch_event(const std::string& name);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tandrel::shell_windows
