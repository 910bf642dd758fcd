// The one part of the Windows shell that calls WebView2: the runtime check, the environment
// with its user data folder, the controller inside the main window, the embedded interface
// served under tandrel://app, the navigation guards, the command bridge and the recovery when
// the browser's processes fail. Everything it decides with is plain code elsewhere (assets,
// bridge protocol and channel, reload budget, runtime check), tested on its own.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

namespace tandrel::shell_windows {

class Application;

class WebViewHost {
 public:
  // Whether the runtime can show the interface. When it cannot, shows the zh-CN message and
  // returns the exit code to end with.
  static std::optional<int> check_runtime();

  WebViewHost(Application& app, HWND window);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Creates the environment and the view (asynchronously) and loads the interface. A failure
  // shows a native message and ends the application with a non-zero code.
  void start();

  // The window's client area changed or the window moved.
  void resize(const RECT& client);
  void moved();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tandrel::shell_windows
