/*
 * Reports whether start at log-in is on and switches it through the platform layer. Both commands
 * turn standard exceptions into ordinary replies. Both also read the state through one helper, so
 * `enabled` comes from the platform and not from the request.
 */
#include "commands/autostart_commands.h"

#include <exception>
#include <utility>

#include "platform/autostart.h"

namespace tandrel {

namespace {

// A query that throws a std::exception counts as not enabled: the flag keeps its initial false and
// the reply keeps its shape.
Json enabled_now() {
  Json out = Json::object();
  bool enabled = false;
  try {
    enabled = platform::autostart_enabled();
  } catch (const std::exception&) {
  }
  out["enabled"] = enabled;
  return out;
}

}  // namespace

void register_autostart_commands(CommandRegistry& registry, std::filesystem::path program) {
  registry.add({"get_autostart", CommandKind::Sync, {}, [](const Args&) { return enabled_now(); }, {}});

  // The handler owns the path it captures, so it stays valid after registration returns.
  registry.add({"set_autostart", CommandKind::Sync, {{"enabled", ArgType::RequiredFlag}},
                [program = std::move(program)](const Args& args) {
                  const bool enable = args.flag("enabled");
                  Json out = Json::object();
                  try {
                    if (enable) {
                      platform::enable_autostart(program);
                    } else {
                      platform::disable_autostart();
                    }
                    out["success"] = true;
                    out["message"] = enable ? "Tandrel starts at log-in (" + platform::autostart_location() + ")"
                                            : std::string("Tandrel no longer starts at log-in");
                  } catch (const std::exception& e) {
                    out["success"] = false;
                    out["message"] = std::string(enable ? "Start at log-in not set: " : "Start at log-in not removed: ") +
                                     e.what();
                  }
                  // Read back after failures too: a removal that throws while the entry still
                  // stands answers `success` false with `enabled` true.
                  out["enabled"] = enabled_now()["enabled"];
                  return out;
                },
                {}});
}

}  // namespace tandrel
