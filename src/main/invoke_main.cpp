// tandrel-invoke: runs host commands from JSON lines on standard input through the same
// command table and state as the host, one call after another, and prints one JSON line each:
//   {"cmd": "get_version", "args": {}}   ->   {"ok": {...}}  or  {"error": "text"}
#include <future>
#include <iostream>
#include <string>

#include "main/app_state.h"
#include "main/register_commands.h"

int main() {
  tandrel::AppState state;
  tandrel::CommandRegistry registry;
  tandrel::register_commands(registry, state);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    tandrel::Json out = tandrel::Json::object();
    tandrel::Json call = tandrel::Json::parse(line, nullptr, false);
    if (call.is_discarded() || !call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
      out["error"] = "tandrel-invoke: expected a JSON object {\"cmd\": NAME, \"args\": {...}}";
    } else {
      std::promise<tandrel::CommandOutcome> done;
      auto answer = done.get_future();
      const tandrel::Json args = call.contains("args") ? call["args"] : tandrel::Json::object();
      registry.invoke(call["cmd"].get<std::string>(), args,
                      [&done](tandrel::CommandOutcome o) { done.set_value(std::move(o)); });
      tandrel::CommandOutcome outcome = answer.get();
      if (outcome.ok) {
        out["ok"] = std::move(outcome.value);
      } else {
        out["error"] = std::move(outcome.error);
      }
    }
    std::cout << out.dump(-1, ' ', false, tandrel::Json::error_handler_t::replace) << std::endl;
  }
  return 0;
}
