// Tandrel Desktop: the host program. Assembles the application from the window shell, the
// link opener, the shared backend state, the command table and the tray, then runs the event
// loop until the window is closed or "Quit" is chosen.
//
// One option: --hidden (what the start at log-in passes) opens in the tray with the window
// hidden.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "commands/async_runtime.h"
#include "core/app_state.h"
#include "core/fatal.h"
#include "app/register_commands.h"
#include "core/web_engine_note.h"
#include "commands/appearance_command.h"
#include "commands/autostart_commands.h"
#include "commands/notification_command.h"
#include "platform/autostart.h"
#include "platform/text.h"
#include "platform/crash_report.h"
#include "platform/system_info.h"
#include "platform/user_folders.h"
#include "core/host_log.h"
#include "core/product.h"
#include "core/window_state.h"
#include "shell_gtk/application.h"
#include "shell_gtk/appearance.h"
#include "shell_gtk/desktop_notifier.h"
#include "shell_gtk/engine_version.h"
#include "shell_gtk/folder_dialog.h"
#include "shell_gtk/session_end.h"
#include "shell_gtk/single_instance.h"
#include "shell_gtk/tray_icon.h"
#include "shell_gtk/update_quit.h"
#include "update/quit_for_update.h"
#include "update/update_commands.h"

namespace {

// Jobs still running when the window is gone get this long to notice that they are cancelled.
constexpr std::chrono::milliseconds kShutdownGrace{300};

#ifdef TANDREL_AUTOMATION
// The automation build exists for tests only. There, TANDREL_TEST_UPDATE_SERVER (a loopback
// http://127.0.0.1:PORT) serves every HTTPS address the updater asks for, by path,
// TANDREL_TEST_UPDATE_TARGET names the file an install would replace instead of this program and
// TANDREL_TEST_UPDATE_PUBKEY, when set, is the key releases are checked with.
// The shipped build has no such override.
void use_test_update_server(tandrel::CommandRegistry& registry) {
  const char* server = std::getenv("TANDREL_TEST_UPDATE_SERVER");
  if (!server || !*server) return;
  auto config = tandrel::update::UpdaterConfig::compiled_in();
  config.test_transport = [origin = std::string(server)](const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t path = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
    return origin + (path == std::string::npos ? "/" : url.substr(path));
  };
  // The key the test signs its releases with, as the configuration spells a key.
  const char* key = std::getenv("TANDREL_TEST_UPDATE_PUBKEY");
  if (key && *key) config.pubkey = key;
  const char* target = std::getenv("TANDREL_TEST_UPDATE_TARGET");
  if (target && *target) config.executable = target;
  tandrel::update::register_update_commands(registry, tandrel::AsyncRuntime::shared(), std::move(config),
                                            tandrel::update::exec_restart);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  try {
    bool start_hidden = false;
    for (const std::string& option : tandrel::platform::utf8_arguments(argc, argv)) {
      if (option == tandrel::platform::kHiddenStartOption) start_hidden = true;
    }

    // 1. The window shell with its defaults.
    tandrel::shell::Application app;
    // One instance per user: a later start brings the first one's window forward (a start at
    // log-in asks nothing) and ends here, before any web process is started.
    if (tandrel::shell::claim_instance(!start_hidden, [&app](const std::string& startup_id) {
          tandrel::shell::present_main_window(app, startup_id);
        }) == tandrel::shell::InstanceRole::HandedOver)
      return 0;
    // The web process takes the longest to start: it starts now, while the rest is set up (the
    // page's requests and calls wait for the event loop, by which time all of it is in place).
    auto config = tandrel::shell::default_window_config();
    config.start_hidden = start_hidden;
    if (const auto settings = tandrel::platform::settings_folder(); !settings.empty())
      config.state_file = tandrel::window_state_file(settings);
    app.start_loading(config);
    // The log, and its start line.
    if (const auto logs = tandrel::platform::logs_folder(); !logs.empty()) tandrel::hostlog::open(logs);
    tandrel::hostlog::write("start", std::string(tandrel::kProductName) + " " + tandrel::kProductVersion +
                                         " (pid " + std::to_string(::getpid()) + ") on " +
                                         tandrel::platform::system_description() + "; web engine " +
                                         tandrel::shell::web_engine_version() +
                                         (start_hidden ? "; started in the tray" : ""));
    tandrel::note_web_engine(tandrel::shell::web_engine_version());
    // A crash leaves a report beside the log; the next start notes each one once.
    if (const auto logs = tandrel::hostlog::folder(); !logs.empty()) {
      for (const auto& report : tandrel::platform::take_unnoted_crash_reports(logs))
        tandrel::hostlog::write("start", "an earlier run crashed; its report: " + report.string());
      tandrel::platform::install_crash_reporter(logs);
    }
    // The session's SIGTERM at log-out, a terminal's SIGINT and SIGHUP: ended as Quit ends it.
    tandrel::shell::quit_on_end_signals(app);
    // An installed update restarts the program from the main thread once it has quit.
    tandrel::update::set_quit_for_update([&app](tandrel::update::StartInstaller start) {
      tandrel::shell::quit_for_update(app, std::move(start));
    });

    // 2. The link opener. (The update service client is part of the update commands.)
    app.register_link_opener();

    // What an earlier run left behind (a crash, or Quit during an update): staged downloads and
    // kept previous versions beside the program, private download folders. Never fatal.
    try {
      tandrel::update::remove_stale_update_files(tandrel::update::current_executable());
    } catch (const std::exception&) {
    }

    // 3. One empty backend record, shared with the commands. It is deliberately never
    //    destroyed: async work may still refer to it while the process ends, and releasing it
    //    would not stop a launched backend anyway.
    auto* state = new tandrel::AppState();

    // 4. The command table.
    auto* registry = new tandrel::CommandRegistry();
    tandrel::register_commands(*registry, *state);
    tandrel::shell::register_folder_dialog(*registry, app);  // our own, beside the table
    // The desktop's notifications (a click brings the window forward at the notification
    // center) and the start at log-in; the notifier lives as long as the process.
    tandrel::register_show_notification(*registry, *new tandrel::shell::ShellNotifier(app));
    std::filesystem::path program;  // empty: set_autostart answers why it cannot
    try {
      program = tandrel::update::current_executable();
    } catch (const std::exception&) {
    }
    tandrel::register_autostart_commands(*registry, program);
    // An entry of an earlier installation whose program is gone starts nothing: it goes.
    tandrel::platform::remove_stale_autostart();
#ifdef TANDREL_AUTOMATION
    use_test_update_server(*registry);
#endif
    // Every command works off the window's thread; answers come back to it through the shell.
    tandrel::run_sync_commands_on_workers(*registry);
    app.set_command_handler(registry);

    // The window starts in the look the owner chose (or the desktop's), before anything is drawn;
    // a new choice from the page follows at once.
    const auto appearance_file = tandrel::appearance_file();
    const bool dark = tandrel::appearance_is_dark(
        appearance_file ? tandrel::read_appearance(*appearance_file) : tandrel::Appearance::System,
        tandrel::shell::system_prefers_dark());
    tandrel::shell::apply_window_appearance(app.main_view(), dark);
    tandrel::set_appearance_listener([&app](tandrel::Appearance a) { tandrel::shell::follow_appearance(app, a); });

    // 5. The setup hook: the tray icon and its menu, once the interface has loaded; a failure
    //    aborts the start.
    app.set_setup_hook([](tandrel::shell::Application& a) { tandrel::shell::create_tray(a); });

    // 6. The main window with the interface, the setup hook, the event loop.
    const int code = app.run(config);
    tandrel::set_appearance_listener(nullptr);
    tandrel::hostlog::write("end", "the window's event loop ended (exit code " + std::to_string(code) + ")");
    // Async work still in flight is cancelled now: transfers abort, secret-service calls (an
    // unlock prompt too) end, queued jobs are dropped (their answers have no page left to go to)
    // and an install no longer restarts the program. A job that still has not returned after the
    // grace (stuck in a call that cannot be cancelled) is not waited for: the process ends.
    auto& runtime = tandrel::AsyncRuntime::shared();
    const bool ended = runtime.shutdown(kShutdownGrace);
    if (!ended) {
      // Secret saves already asked for were given the grace; one that still has not ended is
      // reported, never silently dropped.
      if (const std::size_t unfinished = runtime.unfinished_jobs())
        std::fprintf(stderr, "tandrel-desktop: %zu secret-store change(s) did not finish before the program ended\n",
                     unfinished);
    }
    // An installed update's new version, now that everything has been put away (the exec does
    // not return; a failed one ends the program with 1).
    tandrel::update::set_quit_for_update(nullptr);
    tandrel::shell::run_after_quit();
    if (!ended) {
      std::fflush(nullptr);
      std::_Exit(code);
    }
    return code;
  } catch (const std::exception& e) {
    // 7. Anything that stops the application from being built or run.
    return tandrel::report_fatal(e.what());
  }
}
