// Tandrel Desktop: the host program. Assembles the application from the window shell, the
// link opener, the shared backend state, the command table and the tray, then runs the event
// loop until the window is closed or "Quit" is chosen.
#include <exception>
#include <string>

#include "commands/async_runtime.h"
#include "core/app_state.h"
#include "core/fatal.h"
#include "app/register_commands.h"
#include "shell/application.h"
#include "shell/folder_dialog.h"
#include "shell/tray_icon.h"

int main() {
  try {
    // 1. The window shell with its defaults.
    tandrel::shell::Application app;

    // 2. The link opener. (The update service client is part of the update commands.)
    app.register_link_opener();

    // 3. One empty backend record, shared with the commands. It is deliberately never
    //    destroyed: async work may still refer to it while the process ends, and releasing it
    //    would not stop a launched backend anyway.
    auto* state = new tandrel::AppState();

    // 4. The command table.
    auto* registry = new tandrel::CommandRegistry();
    tandrel::register_commands(*registry, *state);
    tandrel::shell::register_folder_dialog(*registry, app);  // our own, beside the table
    app.set_command_handler(registry);

    // 5. The setup hook: the tray icon and its menu; a failure aborts the start.
    app.set_setup_hook([](tandrel::shell::Application& a) { tandrel::shell::create_tray(a); });

    // 6. The main window with the interface, the setup hook, the event loop.
    const int code = app.run(tandrel::shell::default_window_config());
    // Async work still in flight ends now; its answers have no page left to go to.
    tandrel::AsyncRuntime::shared().shutdown();
    return code;
  } catch (const std::exception& e) {
    // 7. Anything that stops the application from being built or run.
    return tandrel::report_fatal(e.what());
  }
}
