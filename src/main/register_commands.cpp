#include "main/register_commands.h"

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

  add_unavailable(registry, "start_backend", CommandKind::Sync);
  add_unavailable(registry, "stop_backend", CommandKind::Sync);
  add_unavailable(registry, "get_backend_pid", CommandKind::Sync);
  add_unavailable(registry, "get_backend_status", CommandKind::Sync);
  add_unavailable(registry, "proxy_request", CommandKind::Async);
  add_unavailable(registry, "check_for_update", CommandKind::Async);
  add_unavailable(registry, "install_update", CommandKind::Async);
}

}  // namespace tandrel
