// tandrel-invoke: runs host commands from JSON lines on standard input through the same
// command table and state as the host, one call after another, and prints one JSON line each:
//   {"cmd": "get_version", "args": {}}   ->   {"ok": {...}}  or  {"error": "text"}
//
// Options (developer use; the host itself takes none):
//   --resource-dir DIR   use DIR as the application's resource folder instead of the folder of
//                        this executable (the backend folder search starts from it)
//   --search-path PATH   look for the Python interpreter in these colon-separated folders
//                        instead of this process's PATH
#include <future>
#include <iostream>
#include <string>

#include "commands/supervisor.h"
#include "core/app_state.h"
#include "app/register_commands.h"

namespace {

constexpr const char* kUsage =
    "usage: tandrel-invoke [--resource-dir DIR] [--search-path PATH] < calls.jsonl\n";

}  // namespace

int main(int argc, char** argv) {
  tandrel::SupervisorOptions supervisor;
  bool custom_supervisor = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if ((option == "--resource-dir" || option == "--search-path") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (option == "--resource-dir") {
        supervisor.resource_dir = [value] { return std::optional<std::filesystem::path>(value); };
      } else {
        supervisor.search_path = value;
      }
      custom_supervisor = true;
      continue;
    }
    std::cerr << "tandrel-invoke: unknown or incomplete option: " << option << "\n" << kUsage;
    return 2;
  }

  tandrel::AppState state;
  tandrel::CommandRegistry registry;
  tandrel::register_commands(registry, state);
  if (custom_supervisor) {
    tandrel::register_supervisor_commands(registry, state.backend, supervisor);
  }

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
