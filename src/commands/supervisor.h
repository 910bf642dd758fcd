// The backend supervisor: start_backend, stop_backend and get_backend_pid.
//
// Finds a backend folder and a Python interpreter, launches the uvicorn service as a child with
// its output discarded, remembers it in BackendProcess, kills it on request and reports its pid.
// All three commands are synchronous and never reject: every outcome is a BackendCommandResult
// (or, for get_backend_pid, an integer or null).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/backend_process.h"
#include "core/command_registry.h"

namespace tandrel {

struct BackendCommandResult {
  bool success = false;
  std::string message;
  std::optional<std::uint32_t> pid;

  Json to_json() const;
};

// The application's resource folder for an executable in `executable_dir`. A program run from
// its build folder (or any folder other than a "bin") keeps its resources beside itself: the
// answer is `executable_dir`. An installed program (/usr/bin/tandrel-desktop, or under another
// prefix's bin) has them in the package's data folder, <prefix>/lib/tandrel-desktop, where the
// backend's own package can install backend/.
std::filesystem::path resource_folder_for(const std::filesystem::path& executable_dir);

// Whether `dir` is a package's data folder as resource_folder_for answers it (.../lib/tandrel-desktop).
bool is_package_data_folder(const std::filesystem::path& dir);

// Where the supervisor looks. The defaults are the shipped host's; tests and tandrel-invoke
// replace them.
struct SupervisorOptions {
  // The application's resource folder (see resource_folder_for).
  std::function<std::optional<std::filesystem::path>()> resource_dir = []() -> std::optional<std::filesystem::path> {
    const auto dir = platform::executable_dir();
    if (!dir) return std::nullopt;
    return resource_folder_for(*dir);
  };
  // Folders searched for the interpreter names; nullopt means this process's PATH.
  std::optional<std::string> search_path;
  // How long stop_backend waits for the killed process to end. SIGKILL ends a process at once
  // unless it is stuck in the kernel; the bound keeps the event-loop thread from hanging then.
  std::chrono::milliseconds stop_wait{5000};
  // The signal stop_backend sends. Tests use one a process survives (SIGSTOP) to stand for a
  // child that does not end in time.
  int stop_signal = platform::kKillSignal;
};

// The backend folder that start_backend would choose, first existing candidate in order:
// resource folder's third ancestor + "backend" (for a package data folder: the folder itself +
// "backend"); cwd + "backend"; cwd + ".." + "backend"; cwd + ".." + ".." + "tandrel" + "backend";
// else the relative "../backend".
std::filesystem::path choose_backend_dir(const std::optional<std::filesystem::path>& resource_dir,
                                         const std::optional<std::filesystem::path>& cwd);

BackendCommandResult start_backend(BackendProcess& backend, const SupervisorOptions& options = {});
// When the killed process has not ended within `stop_wait`, its record stays (a later
// start_backend answers "Backend is already running") and the process is reaped in the
// background whenever it ends; the answer is `success` false with "Backend did not stop within
// N s (PID: pid)".
BackendCommandResult stop_backend(BackendProcess& backend, const SupervisorOptions& options = {});
// The recorded pid as JSON: an integer, or null when no backend was launched.
Json get_backend_pid(BackendProcess& backend);

// Installs start_backend, stop_backend and get_backend_pid, bound to `backend`.
void register_supervisor_commands(CommandRegistry& registry, BackendProcess& backend,
                                  SupervisorOptions options = {});

}  // namespace tandrel
