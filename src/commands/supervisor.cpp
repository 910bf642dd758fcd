#include "commands/supervisor.h"

#include <array>
#include <sstream>
#include <system_error>
#include <utility>
#include <variant>

namespace tandrel {

namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 3> kInterpreterNames = {"python3", "python", "py"};
constexpr const char* kProbeArgument = "--version";
const std::vector<std::string> kLaunchArguments = {"-m",        "uvicorn", "app.main:app", "--host",
                                                   "127.0.0.1", "--port",  "8000"};
constexpr const char* kBackendFolder = "backend";
constexpr const char* kSiblingProductFolder = "tandrel";
constexpr const char* kLastResortFolder = "../backend";
// An installed program's resources: <prefix>/lib/tandrel-desktop for <prefix>/bin/tandrel-desktop.
constexpr const char* kInstalledProgramFolder = "bin";
constexpr const char* kPackageLibFolder = "lib";
constexpr const char* kPackageDataFolder = "tandrel-desktop";

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The parent of `p`, or nullopt for a root or an empty path.
std::optional<fs::path> parent_of(const fs::path& p) {
  if (p.empty() || !p.has_relative_path()) return std::nullopt;
  return p.parent_path();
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

fs::path resource_folder_for(const fs::path& executable_dir) {
  const fs::path dir = executable_dir.has_filename() ? executable_dir : executable_dir.parent_path();
  if (dir.filename() != kInstalledProgramFolder || !parent_of(dir)) return executable_dir;
  return dir.parent_path() / kPackageLibFolder / kPackageDataFolder;
}

bool is_package_data_folder(const fs::path& dir) {
  return dir.filename() == kPackageDataFolder && dir.parent_path().filename() == kPackageLibFolder;
}

fs::path choose_backend_dir(const std::optional<fs::path>& resource_dir, const std::optional<fs::path>& cwd) {
  if (resource_dir && is_package_data_folder(*resource_dir)) {
    const fs::path candidate = *resource_dir / kBackendFolder;
    if (path_exists(candidate)) return candidate;
  } else if (resource_dir) {
    std::optional<fs::path> ancestor = *resource_dir;
    for (int i = 0; i < 3 && ancestor; ++i) ancestor = parent_of(*ancestor);
    if (ancestor) {
      const fs::path candidate = *ancestor / kBackendFolder;
      if (path_exists(candidate)) return candidate;
    }
  }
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
    if (slot) {
      if (slot->try_wait() == platform::ExitQuery::Running) {
        return {true, "Backend is already running", slot->pid()};
      }
      slot.reset();  // ended, or the OS could not tell: forget it (closes the handle)
    }
  }

  const fs::path dir = choose_backend_dir(options.resource_dir ? options.resource_dir() : std::nullopt,
                                          platform::current_dir());
  if (!path_exists(dir)) {
    return {false, "Backend directory not found: " + dir.string(), std::nullopt};
  }

  const std::string search_path = search_path_of(options);
  const char* interpreter = nullptr;
  for (const char* name : kInterpreterNames) {
    platform::SpawnRequest probe{name, {kProbeArgument}, std::nullopt, platform::StdinMode::Null, search_path};
    // Only whether it could start matters; its exit code and output are not looked at.
    if (platform::run_and_wait(probe) == 0) {
      interpreter = name;
      break;
    }
  }
  if (!interpreter) {
    return {false, "Python not found. Please install Python 3.10+.", std::nullopt};
  }

  platform::SpawnRequest launch{interpreter, kLaunchArguments, dir, platform::StdinMode::Inherit, search_path};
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
    // A record still here is released, not stopped.
    backend.slot(held) = std::move(child);
  }
  return {true, "Backend started successfully (PID: " + std::to_string(pid) + ")", pid};
}

BackendCommandResult stop_backend(BackendProcess& backend, const SupervisorOptions& options) {
  auto held = backend.lock();
  auto& slot = backend.slot(held);
  if (!slot) {
    return {true, "No backend process to stop", std::nullopt};
  }
  const std::uint32_t pid = slot->pid();
  // Only our own live child is signalled; whether the kill was delivered is not reported.
  slot->kill(options.stop_signal);
  if (!slot->wait_for(options.stop_wait)) {
    // Still alive (stuck in the kernel, say): forgetting it now would leave an unreaped child
    // and let the next start launch a second backend beside it. It stays recorded, and is
    // reaped as soon as it ends.
    slot->reap_in_background();
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(options.stop_wait).count();
    std::ostringstream limit;
    limit << seconds;
    return {false, "Backend did not stop within " + limit.str() + " s (PID: " + std::to_string(pid) + ")", pid};
  }
  slot.reset();
  return {true, "Backend stopped (PID: " + std::to_string(pid) + ")", pid};
}

Json get_backend_pid(BackendProcess& backend) {
  const auto pid = backend.recorded_pid();
  return pid ? Json(*pid) : Json(nullptr);
}

void register_supervisor_commands(CommandRegistry& registry, BackendProcess& backend, SupervisorOptions options) {
  registry.add({"start_backend", CommandKind::Sync, {},
                [&backend, options](const Args&) { return start_backend(backend, options).to_json(); }, {}});
  registry.add({"stop_backend", CommandKind::Sync, {},
                [&backend, options](const Args&) { return stop_backend(backend, options).to_json(); }, {}});
  registry.add({"get_backend_pid", CommandKind::Sync, {},
                [&backend](const Args&) { return get_backend_pid(backend); }, {}});
}

}  // namespace tandrel
