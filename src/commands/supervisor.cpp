#include "commands/supervisor.h"

#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "core/host_log.h"

namespace tandrel {

namespace {

namespace fs = std::filesystem;

constexpr const char* kProbeArgument = "--version";
const std::vector<std::string> kLaunchArguments = {"-m",        "uvicorn", "app.main:app", "--host",
                                                   "127.0.0.1", "--port",  "8000"};
constexpr const char* kBackendFolder = "backend";
constexpr const char* kSiblingProductFolder = "tandrel";
constexpr const char* kLastResortFolder = "../backend";
// How much of a version query's output is read: a version line is short.
constexpr std::size_t kProbeOutputBytes = 4096;

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string search_path_of(const SupervisorOptions& options) {
  return options.search_path ? *options.search_path : platform::default_search_path();
}

}  // namespace

Json BackendCommandResult::to_json() const {
  Json out = Json::object();
  out["success"] = success;
  out["message"] = message;
  out["pid"] = pid ? Json(*pid) : Json(nullptr);
  return out;
}

bool names_python3(std::string_view output) {
  const std::size_t first = output.find_first_not_of(" \t\r\n");  // the first line that is not blank
  if (first == std::string_view::npos) return false;
  output.remove_prefix(first);
  constexpr std::string_view kPrefix = "Python 3.";
  return output.starts_with(kPrefix) && output.size() > kPrefix.size() && output[kPrefix.size()] >= '0' &&
         output[kPrefix.size()] <= '9';
}

std::optional<Interpreter> choose_interpreter(const std::string& search_path, std::chrono::milliseconds probe_limit) {
  for (const auto& candidate : platform::python_candidates()) {
    const auto file = platform::find_interpreter(candidate.program, search_path);
    if (!file) continue;
    std::vector<std::string> probe_args = candidate.leading_args;
    probe_args.push_back(kProbeArgument);
    const platform::SpawnRequest probe{*file, std::move(probe_args), std::nullopt, platform::StdinMode::Null,
                                       search_path};
    const platform::CaptureResult ran = platform::run_capturing(probe, {probe_limit, kProbeOutputBytes});
    const auto* run = std::get_if<platform::CapturedRun>(&ran);
    // It counts only when it ended by itself with 0 and says it is Python 3.
    if (run && run->exit_code == 0 && names_python3(run->output)) return Interpreter{*file, candidate.leading_args};
  }
  return std::nullopt;
}

fs::path choose_backend_dir(const std::optional<fs::path>& resource_dir, const std::optional<fs::path>& cwd,
                            bool search_cwd) {
  const std::vector<fs::path> installed = platform::installed_backend_folders(resource_dir);
  for (const auto& candidate : installed) {
    if (path_exists(candidate)) return candidate;
  }
  if (!search_cwd) return installed.empty() ? fs::path() : installed.front();
  if (cwd) {
    const fs::path candidates[] = {
        *cwd / kBackendFolder,
        *cwd / ".." / kBackendFolder,
        *cwd / ".." / ".." / kSiblingProductFolder / kBackendFolder,
    };
    for (const auto& candidate : candidates) {
      if (path_exists(candidate)) return candidate;
    }
  }
  return fs::path(kLastResortFolder);
}

BackendCommandResult start_backend(BackendProcess& backend, const SupervisorOptions& options) {
  {
    auto held = backend.lock();
    auto& slot = backend.slot(held);
    if (const auto stopping = backend.stopping(held)) {
      // A stop of it runs: the record is not released under it.
      return {true, "Backend is already running", stopping};
    }
    if (slot) {
      if (slot->try_wait() == platform::ExitQuery::Running) {
        return {true, "Backend is already running", slot->pid()};
      }
      slot.reset();  // ended, or the OS could not tell: forget it (closes the handle)
    }
  }

  // Only a program run from its build tree looks in the working directory.
  const bool search_cwd = platform::program_in_build_tree();
  const fs::path dir = choose_backend_dir(options.resource_dir ? options.resource_dir() : std::nullopt,
                                          search_cwd ? platform::current_dir() : std::nullopt, search_cwd);
  if (dir.empty() || !path_exists(dir)) {
    return {false, "Backend directory not found: " + (dir.empty() ? std::string("no installed backend folder") : dir.string()),
            std::nullopt};
  }

  const std::string search_path = search_path_of(options);
  const std::optional<Interpreter> interpreter = choose_interpreter(search_path, options.probe_limit);
  if (!interpreter) {
    return {false, "Python not found. Please install Python 3.10+.", std::nullopt};
  }

  // The file that answered, with the arguments it was asked with.
  std::vector<std::string> launch_args = interpreter->leading_args;
  launch_args.insert(launch_args.end(), kLaunchArguments.begin(), kLaunchArguments.end());
  platform::SpawnRequest launch{interpreter->program, std::move(launch_args), dir, platform::StdinMode::Inherit,
                                search_path};
  // The backend outlives the host and is not the terminal's to interrupt.
  launch.own_session = true;
  platform::SpawnResult started = platform::spawn(launch);
  if (const int* error = std::get_if<int>(&started)) {
    return {false, "Failed to start backend: " + platform::os_error_text(*error), std::nullopt};
  }

  platform::ChildProcess child = std::get<platform::ChildProcess>(std::move(started));
  const std::uint32_t pid = child.pid();
  {
    auto held = backend.lock();
    // A record still here is released, not stopped. (A stop that began meanwhile holds none.)
    backend.slot(held) = std::move(child);
  }
  return {true, "Backend started successfully (PID: " + std::to_string(pid) + ")", pid};
}

BackendCommandResult stop_backend(BackendProcess& backend, const SupervisorOptions& options) {
  platform::ChildProcess child;
  {
    auto held = backend.lock();
    if (const auto pid = backend.stopping(held)) {
      return {false, "Backend is being stopped (PID: " + std::to_string(*pid) + ")", pid};
    }
    if (!backend.slot(held)) {
      return {true, "No backend process to stop", std::nullopt};
    }
    // Out of the slot while it is stopped: the kill (taskkill on Windows) and the wait run
    // without the lock.
    child = backend.take_for_stop(held);
  }
  const std::uint32_t pid = child.pid();
  // Only our own live child is signalled; whether the kill was delivered is not reported.
  child.kill(options.stop_signal);
  if (!child.wait_for(options.stop_wait)) {
    // Still alive (stuck in the kernel, say): forgetting it now would leave an unreaped child
    // and let the next start launch a second backend beside it. It stays recorded, and is
    // reaped as soon as it ends.
    child.reap_in_background();
    {
      auto held = backend.lock();
      backend.end_stop(held, std::move(child));
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(options.stop_wait).count();
    std::ostringstream limit;
    limit << seconds;
    return {false, "Backend did not stop within " + limit.str() + " s (PID: " + std::to_string(pid) + ")", pid};
  }
  {
    auto held = backend.lock();
    backend.end_stop(held, std::nullopt);
  }
  return {true, "Backend stopped (PID: " + std::to_string(pid) + ")", pid};
}

Json get_backend_pid(BackendProcess& backend) {
  const auto pid = backend.recorded_pid();
  return pid ? Json(*pid) : Json(nullptr);
}

void register_supervisor_commands(CommandRegistry& registry, BackendProcess& backend, SupervisorOptions options) {
  registry.add({"start_backend", CommandKind::Sync, {},
                [&backend, options](const Args&) {
                  const BackendCommandResult result = start_backend(backend, options);
                  hostlog::write("backend", "start: " + result.message);
                  return result.to_json();
                },
                {}});
  registry.add({"stop_backend", CommandKind::Sync, {},
                [&backend, options](const Args&) {
                  const BackendCommandResult result = stop_backend(backend, options);
                  hostlog::write("backend", "stop: " + result.message);
                  return result.to_json();
                },
                {}});
  registry.add({"get_backend_pid", CommandKind::Sync, {},
                [&backend](const Args&) { return get_backend_pid(backend); }, {}});
}

}  // namespace tandrel
