// tandrel-invoke: runs host commands from JSON lines on standard input through the same
// command table and state as the host, one call after another, and prints one JSON line each:
//   {"cmd": "get_version", "args": {}}   ->   {"ok": {...}}  or  {"error": "text"}
//
// Options (developer use; the host itself takes none):
//   --resource-dir DIR   use DIR as the application's resource folder instead of the folder of
//                        this executable (the backend folder search starts from it)
//   --search-path PATH   look for the Python interpreter in these folders (separated as in PATH:
//                        colons, on Windows semicolons) instead of this process's PATH
//   --api-base URL       send proxy_request to URL instead of http://127.0.0.1:8000/api/v1
//   --autostart-program PATH
//                        the program set_autostart registers (default: tandrel-desktop beside
//                        this executable)
//
// Call lines nested deeper than the command table allows are refused with its argument error;
// a command that fails in an unforeseen way answers {"error": text} and the next line still runs.
#include <exception>
#include <future>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "commands/async_runtime.h"
#include "commands/autostart_commands.h"
#include "commands/notification_command.h"
#include "commands/proxy.h"
#include "commands/supervisor.h"
#include "core/app_state.h"
#include "platform/autostart.h"
#include "platform/process.h"
#include "platform/text.h"
#include "app/register_commands.h"

namespace {

constexpr const char* kUsage =
    "usage: tandrel-invoke [--resource-dir DIR] [--search-path PATH] [--api-base URL]\n"
    "                      [--autostart-program PATH] < calls.jsonl\n";

constexpr const char* kMalformed = "tandrel-invoke: expected a JSON object {\"cmd\": NAME, \"args\": {...}}";

// Runs one call line and answers its output object.
tandrel::Json run_line(const tandrel::CommandRegistry& registry, const std::string& line) {
  tandrel::Json out = tandrel::Json::object();
  auto parsed = tandrel::parse_call(line);
  if (const auto* refused = std::get_if<tandrel::CallParseError>(&parsed)) {
    out["error"] = refused->kind == tandrel::CallParseError::Kind::TooDeep ? refused->text : kMalformed;
    return out;
  }
  auto& call = std::get<tandrel::ParsedCall>(parsed);
  // The reply may come from another thread; it is taken once.
  auto done = std::make_shared<std::promise<tandrel::CommandOutcome>>();
  auto answer = done->get_future();
  if (call.args.is_null()) call.args = tandrel::Json::object();
  registry.invoke(call.name, call.args, [done](tandrel::CommandOutcome o) { done->set_value(std::move(o)); });
  tandrel::CommandOutcome outcome = answer.get();
  if (outcome.ok) {
    out["ok"] = std::move(outcome.value);
  } else {
    out["error"] = std::move(outcome.error);
  }
  return out;
}

int run(int argc, char** argv) {
  tandrel::SupervisorOptions supervisor;
  bool custom_supervisor = false;
  std::string api_base;
  std::filesystem::path autostart_program;
  const std::vector<std::string> args = tandrel::platform::utf8_arguments(argc, argv);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (option == "--api-base" && i + 1 < args.size()) {
      api_base = args[++i];
      continue;
    }
    if (option == "--autostart-program" && i + 1 < args.size()) {
      autostart_program = std::filesystem::absolute(tandrel::platform::path_from_utf8(args[++i]));
      continue;
    }
    if ((option == "--resource-dir" || option == "--search-path") && i + 1 < args.size()) {
      const std::string value = args[++i];
      if (option == "--resource-dir") {
        const std::filesystem::path dir = tandrel::platform::path_from_utf8(value);
        supervisor.resource_dir = [dir] { return std::optional<std::filesystem::path>(dir); };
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

  // The desktop's notifications without a window, and the start at log-in of the desktop
  // program.
  const auto notifier = tandrel::make_windowless_notifier();
  tandrel::register_show_notification(registry, *notifier);
  if (autostart_program.empty()) {
    autostart_program = tandrel::platform::desktop_program_in(
        tandrel::platform::executable_dir().value_or(std::filesystem::current_path()));
  }
  tandrel::register_autostart_commands(registry, autostart_program);

  if (!api_base.empty()) {
    tandrel::register_proxy_request(registry, tandrel::AsyncRuntime::shared(), api_base);
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    tandrel::Json out;
    try {
      out = run_line(registry, line);
    } catch (const std::exception& e) {
      out = tandrel::Json::object();
      out["error"] = std::string("tandrel-invoke: ") + e.what();
    }
    std::cout << out.dump(-1, ' ', false, tandrel::Json::error_handler_t::replace) << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "tandrel-invoke: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "tandrel-invoke: unknown failure\n";
  }
  return 1;
}
