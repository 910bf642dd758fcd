// Tandrel Desktop on Windows: the host program. The same assembly as main.cpp, with the Win32
// window shell: one instance per user, the link opener, the shared backend state, the command
// table and the tray, then the message loop until the window is closed or "Quit" is chosen.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/register_commands.h"
#include "commands/async_runtime.h"
#include "core/app_state.h"
#include "core/fatal.h"
#include "shell_windows/application.h"
#include "shell_windows/folder_dialog.h"
#include "shell_windows/tray_icon.h"
#include "shell_windows/wide.h"
#include "update/quit_for_update.h"
#include "update/updater.h"

// After the command headers: libcurl's bring winsock2.h, which must come before windows.h.
#include <windows.h>

namespace {

// Jobs still running when the window is gone get this long to notice that they are cancelled.
constexpr std::chrono::milliseconds kShutdownGrace{300};

// A program without a console: the fatal message goes to a message box as well.
int fatal(const std::string& what) {
  const int code = tandrel::report_fatal(what);
  const std::wstring text = tandrel::shell_windows::widen(std::string(tandrel::kFatalPrefix) + ": " + what);
  MessageBoxW(nullptr, text.c_str(), L"Tandrel", MB_OK | MB_ICONERROR);
  return code;
}

}  // namespace

int main() {
  try {
    // 1. The window shell with its defaults; a second start hands over to the first one.
    tandrel::shell_windows::Application app;
    if (app.hand_over_to_running_instance()) return 0;

    // 2. The link opener. What an earlier run left behind: setup-program download folders.
    app.register_link_opener();
    try {
      tandrel::update::remove_stale_update_files(tandrel::update::current_executable());
    } catch (const std::exception&) {
      // Where the program runs cannot be told: nothing to look at.
    }
    // An installed update's setup program runs once the window has quit as Quit does.
    tandrel::update::set_quit_for_update([&app](tandrel::update::StartInstaller start) {
      app.quit_for_update(std::move(start));
    });

    // 3. One empty backend record, shared with the commands and never destroyed (see main.cpp).
    auto* state = new tandrel::AppState();

    // 4. The command table.
    auto* registry = new tandrel::CommandRegistry();
    tandrel::register_commands(*registry, *state);
    tandrel::shell_windows::register_folder_dialog(*registry, app);
    app.set_command_handler(registry);

    // 5. The setup hook: the tray icon and its menu; a failure aborts the start.
    app.set_setup_hook([](tandrel::shell_windows::Application& a) { tandrel::shell_windows::create_tray(a); });

    // 6. The runtime check, the main window with the interface, the message loop.
    const int code = app.run(tandrel::shell_windows::default_window_config());
    const bool ended = tandrel::AsyncRuntime::shared().shutdown(kShutdownGrace);
    tandrel::update::set_quit_for_update(nullptr);
    app.run_after_quit();  // an update's setup program, now that everything has been put away
    if (!ended) {
      std::fflush(nullptr);
      std::_Exit(code);
    }
    return code;
  } catch (const std::exception& e) {
    // 7. Anything that stops the application from being built or run.
    return fatal(e.what());
  }
}
