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
// a line longer than the bridge's message limit is answered with the bridge's refusal
// ("the bridge message is larger than 33 MiB") without being kept or parsed (only the limit's
// worth of it is ever held); a command that fails in an unforeseen way answers
// {"error": text} and the next line still runs.
#include <cstdio>
#include <cstring>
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
#include "core/bridge_protocol.h"
#include "platform/autostart.h"
#include "platform/process.h"
#include "platform/text.h"
#include "app/register_commands.h"

namespace {

constexpr const char* kUsage =
    "usage: tandrel-invoke [--resource-dir DIR] [--search-path PATH] [--api-base URL]\n"
    "                      [--autostart-program PATH] < calls.jsonl\n";

constexpr const char* kMalformed = "tandrel-invoke: expected a JSON object {\"cmd\": NAME, \"args\": {...}}";

// Standard input, one line at a time, never holding more of a line than `limit` bytes: a longer
// line is read to its end and dropped as it comes.
class LineReader {
 public:
  enum class Got { Line, TooLong, End };

  explicit LineReader(std::size_t limit) : limit_(limit) {}

  Got next(std::string& line) {
    line.clear();
    bool too_long = false;
    bool any = false;
    for (;;) {
      if (at_ == filled_ && !fill()) {
        if (too_long) return Got::TooLong;
        return any ? Got::Line : Got::End;
      }
      any = true;
      const char* start = buffer_.data() + at_;
      const std::size_t left = filled_ - at_;
      const void* nl = std::memchr(start, '\n', left);
      const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : left;
      if (!too_long && take > limit_ - line.size()) {
        too_long = true;
        std::string().swap(line);  // what was kept of it goes at once
      }
      if (!too_long) {
        // Room for the whole line at most once: no doubling past the limit.
        if (line.size() + take > line.capacity() && line.size() + take > kInitial) line.reserve(limit_);
        line.append(start, take);
      }
      at_ += take + (nl ? 1 : 0);
      if (nl) return too_long ? Got::TooLong : Got::Line;
    }
  }

 private:
  static constexpr std::size_t kInitial = std::size_t{1} << 20;

  bool fill() {
    at_ = 0;
    filled_ = std::fread(buffer_.data(), 1, buffer_.size(), stdin);
    return filled_ > 0;
  }

  std::size_t limit_;
  std::vector<char> buffer_ = std::vector<char>(std::size_t{64} << 10);
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

// Runs one call line and answers its output object. The line is given up: once parsed, it is
// released before the command runs, and the arguments move on into the command.
tandrel::Json run_line(const tandrel::CommandRegistry& registry, std::string& line) {
  tandrel::Json out = tandrel::Json::object();
  auto parsed = tandrel::parse_call(line);
  std::string().swap(line);
  if (const auto* refused = std::get_if<tandrel::CallParseError>(&parsed)) {
    out["error"] = refused->kind == tandrel::CallParseError::Kind::TooDeep ? refused->text : kMalformed;
    return out;
  }
  auto& call = std::get<tandrel::ParsedCall>(parsed);
  // The reply may come from another thread; it is taken once.
  auto done = std::make_shared<std::promise<tandrel::CommandOutcome>>();
  auto answer = done->get_future();
  if (call.args.is_null()) call.args = tandrel::Json::object();
  registry.invoke(call.name, std::move(call.args),
                  [done](tandrel::CommandOutcome o) { done->set_value(std::move(o)); });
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
  LineReader input(tandrel::bridge::kMaxMessageBytes);
  for (LineReader::Got got; (got = input.next(line)) != LineReader::Got::End;) {
    tandrel::Json out;
    if (got == LineReader::Got::TooLong) {
      out = tandrel::Json::object();
      out["error"] = tandrel::bridge::too_large_text();
      std::cout << out.dump() << std::endl;
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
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
