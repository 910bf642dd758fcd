// Tandrel Desktop on Windows: the host program. The same assembly as main.cpp, with the Win32
// window shell: one instance per user, the link opener, the shared backend state, the command
// table and the tray, then the message loop until the window is closed or "Quit" is chosen.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "app/register_commands.h"
#include "commands/async_runtime.h"
#include "commands/appearance_command.h"
#include "commands/autostart_commands.h"
#include "commands/notification_command.h"
#include "core/app_state.h"
#include "core/fatal.h"
#include "core/host_log.h"
#include "core/product.h"
#include "core/window_state.h"
#include "platform/app_identity.h"
#include "platform/crash_report.h"
#include "platform/system_info.h"
#include "platform/text_windows.h"
#include "platform/user_folders.h"
#include "platform/autostart.h"
#include "update/updater.h"
#include "shell_windows/application.h"
#include "shell_windows/appearance.h"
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

// Async work still in flight is cancelled: transfers abort, queued jobs are dropped, except the
// secret saves already asked for, which get the grace to finish (after Quit, and before Windows
// ends the process at log-off or shut-down). Answers whether every job thread ended.
bool finish_async_work() {
  auto& runtime = tandrel::AsyncRuntime::shared();
  if (runtime.shutdown(kShutdownGrace)) return true;
  if (const std::size_t unfinished = runtime.unfinished_jobs())
    std::fprintf(stderr, "tandrel-desktop: %zu secret-store change(s) did not finish before the program ended\n",
                 unfinished);
  return false;
}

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
    // The taskbar button and the notifications carry the application's id, as the Start-menu
    // shortcut does: set before any window exists.
    tandrel::platform::claim_app_id(tandrel::platform::kAppUserModelId);
    // 1. The window shell with its defaults; a second start hands over to the first one.
    tandrel::shell_windows::Application app;
    if (app.hand_over_to_running_instance()) return 0;

    // The log, and its start line (the web engine's version follows once the runtime is found).
    if (const auto logs = tandrel::platform::logs_folder(); !logs.empty()) tandrel::hostlog::open(logs);
    tandrel::hostlog::write("start", std::string(tandrel::kProductName) + " " + tandrel::kProductVersion + " (pid " +
                                         std::to_string(GetCurrentProcessId()) + ") on " +
                                         tandrel::platform::system_description());
    // A crash leaves a minidump beside the log; the next start notes each one once.
    if (const auto logs = tandrel::hostlog::folder(); !logs.empty()) {
      for (const auto& report : tandrel::platform::take_unnoted_crash_reports(logs))
        tandrel::hostlog::write("start", "an earlier run crashed; its report: " + tandrel::platform::narrow(report.wstring()));
      tandrel::platform::install_crash_reporter(logs);
    }
#ifdef TANDREL_AUTOMATION
    // Tests only: a crash on purpose, to see the report it leaves.
    if (std::getenv("TANDREL_TEST_CRASH")) {
      volatile int* nowhere = nullptr;
      *nowhere = 1;
    }
#endif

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
    // System notifications as balloons of the tray icon; a click brings the window forward at the
    // notification center.
    tandrel::register_show_notification(*registry, app.notifier());
    // The start at log-in (the user's Run key) starts this program with --hidden.
    std::filesystem::path program;
    try {
      program = tandrel::update::current_executable();
    } catch (const std::exception&) {
    }
    tandrel::register_autostart_commands(*registry, program);
    // The installer's Start-menu shortcut gets the same id, once (NSIS cannot set it).
    if (!program.empty()) {
      tandrel::AsyncRuntime::shared().post([program] {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const auto shortcut = tandrel::platform::start_menu_shortcut(tandrel::kProductName);
        const auto stamp = tandrel::platform::stamp_shortcut_app_id(shortcut, program, tandrel::platform::kAppUserModelId);
        if (stamp == tandrel::platform::ShortcutStamp::Stamped)
          tandrel::hostlog::write("start", "the Start-menu shortcut now carries the application's id");
        else if (stamp == tandrel::platform::ShortcutStamp::Failed)
          tandrel::hostlog::write("start", "the Start-menu shortcut could not be given the application's id");
        if (SUCCEEDED(com)) CoUninitialize();
      });
    }
    tandrel::platform::remove_stale_autostart();
    // Every command works off the window's thread; answers come back to it through the shell.
    tandrel::run_sync_commands_on_workers(*registry);
    app.set_command_handler(registry);

    // The look the owner last chose; a new choice from the page follows at once.
    const auto appearance_file = tandrel::appearance_file();
    const tandrel::Appearance appearance =
        appearance_file ? tandrel::read_appearance(*appearance_file) : tandrel::Appearance::System;
    tandrel::set_appearance_listener(
        [&app](tandrel::Appearance a) { tandrel::shell_windows::follow_appearance(app, a); });

    // 5. The setup hook: the tray icon and its menu; a failure aborts the start.
    app.set_setup_hook([](tandrel::shell_windows::Application& a) { tandrel::shell_windows::create_tray(a); });

    // Log-off and shut-down end the process soon after telling the window: what Quit finishes
    // is finished then.
    app.set_session_end_hook([] { finish_async_work(); });

    // 6. The runtime check, the main window with the interface, the message loop. A start at
    //    log-in ("--hidden") stays in the tray.
    auto config = tandrel::shell_windows::default_window_config();
    config.start_hidden = tandrel::shell_windows::wants_hidden_start();
    config.appearance = appearance;
    if (const auto settings = tandrel::platform::settings_folder(); !settings.empty())
      config.state_file = tandrel::window_state_file(settings);
    const int code = app.run(config);
    tandrel::set_appearance_listener(nullptr);
    tandrel::hostlog::write("end", "the message loop ended (exit code " + std::to_string(code) + ")");
    const bool ended = finish_async_work();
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
