#include "main/register_commands.h"

#include "commands/async_runtime.h"
#include "commands/backend_status.h"
#include "commands/proxy.h"
#include "commands/supervisor.h"

namespace tandrel {

namespace {

// A command whose implementation has not landed yet: registered so the name is known, and
// rejected honestly instead of answering something made up.
void add_unavailable(CommandRegistry& registry, const std::string& name, CommandKind kind) {
  CommandSpec spec{name, kind, {}, {}, {}};
  const std::string text = name + " is not available yet in this build";
  if (kind == CommandKind::Sync) {
    spec.kind = CommandKind::Async;  // only an async command can reject
  }
  spec.async = [text](const Args&, Reply reply) { reply(CommandOutcome::reject(text)); };
  registry.add(std::move(spec));
}

}  // namespace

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
  add_unavailable(registry, "check_for_update", CommandKind::Async);
  add_unavailable(registry, "install_update", CommandKind::Async);
}

}  // namespace tandrel
