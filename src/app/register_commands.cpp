#include "app/register_commands.h"

#include "commands/appearance_command.h"
#include "commands/async_runtime.h"
#include "commands/backend_status.h"
#include "commands/diagnostics.h"
#include "commands/page_log_command.h"
#include "commands/proxy.h"
#include "commands/secrets.h"
#include "commands/supervisor.h"
#include "update/update_commands.h"

namespace tandrel {

void register_commands(CommandRegistry& registry, AppState& state) {
  (void)state;
  registry.add({"get_version", CommandKind::Sync, {},
                [](const Args&) {
                  Json info = Json::object();
                  info["version"] = kProductVersion;
                  info["name"] = kProductName;
                  return info;
                },
                {}});

  register_supervisor_commands(registry, state.backend);
  register_backend_status(registry, state.backend);
  register_proxy_request(registry, AsyncRuntime::shared());
  update::register_update_commands(registry, AsyncRuntime::shared());

  // Commands of our own beyond the table: the interface's secrets in the desktop's secret store.
  register_secret_commands(registry, AsyncRuntime::shared());
  // The window's appearance as the page chose it, kept for the next start.
  register_appearance_command(registry, appearance_file());
  // The page's console warnings and errors into the host's log.
  register_page_log_command(registry);
  // A diagnostics archive the owner saves and may send to support themselves.
  register_diagnostics_commands(registry, [&state] { return host_diagnostics_sources(state.backend); });
}

void run_sync_commands_on_workers(CommandRegistry& registry) {
  registry.set_runner([](const std::string& lane, std::function<void()> job) {
    return AsyncRuntime::shared().post_to_lane("command " + lane, std::move(job));
  });
  registry.share_lane("stop_backend", "start_backend");
}

}  // namespace tandrel
