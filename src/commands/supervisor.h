// The backend supervisor: start_backend, stop_backend and get_backend_pid.
//
// Finds a backend folder and a Python 3 interpreter, launches the uvicorn service as a child with
// its output discarded, remembers it in BackendProcess, kills it on request and reports its pid.
// Where each system keeps the backend and which interpreters it offers is the platform layer's
// (platform/backend_places.h); the order of the search and the rule for an interpreter are here.
// All three commands are synchronous and never reject: every outcome is a BackendCommandResult
// (or, for get_backend_pid, an integer or null).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend_process.h"
#include "core/command_registry.h"
#include "platform/backend_places.h"

namespace tandrel {

struct BackendCommandResult {
  bool success = false;
  std::string message;
  std::optional<std::uint32_t> pid;

  Json to_json() const;
};

// Where the supervisor looks. The defaults are the shipped host's; tests and tandrel-invoke
// replace them.
struct SupervisorOptions {
  // The application's resource folder (see platform::resource_folder_for).
  std::function<std::optional<std::filesystem::path>()> resource_dir = []() -> std::optional<std::filesystem::path> {
    const auto dir = platform::executable_dir();
    if (!dir) return std::nullopt;
    return platform::resource_folder_for(*dir);
  };
  // Folders searched for the interpreter names; nullopt means this process's PATH.
  std::optional<std::string> search_path;
  // How long one interpreter's version query may take; one that takes longer is killed and does
  // not count. The queries run on the event-loop thread, so this bounds its wait per candidate.
  std::chrono::milliseconds probe_limit{10000};
  // How long stop_backend waits for the killed process to end. SIGKILL ends a process at once
  // unless it is stuck in the kernel; the bound keeps the event-loop thread from hanging then.
  std::chrono::milliseconds stop_wait{5000};
  // The signal stop_backend sends. Tests use one a process survives (SIGSTOP) to stand for a
  // child that does not end in time.
  int stop_signal = platform::kKillSignal;
};

// The backend folder that start_backend would choose, the first existing candidate in order:
// the system's installed places for `resource_dir` (platform::installed_backend_folders: on
// POSIX the package data folder's backend/ or the resource folder's third ancestor + "backend";
// on Windows <program folder>\backend, then %LOCALAPPDATA%\Tandrel\backend); then, for
// development, cwd + "backend"; cwd + ".." + "backend"; cwd + ".." + ".." + "tandrel" + "backend";
// else the relative "../backend". With `search_cwd` false (an installed program) only the
// installed places: the first that exists, else the first of them (which does not exist).
std::filesystem::path choose_backend_dir(const std::optional<std::filesystem::path>& resource_dir,
                                         const std::optional<std::filesystem::path>& cwd, bool search_cwd = true);

// Whether an interpreter's version query answered Python 3: its first non-blank line begins with
// "Python 3." and a digit ("Python 3.11.2"). "Python 2.7.18" and the Store alias's "Python was not
// found; ..." do not.
bool names_python3(std::string_view version_output);

// An interpreter that answered: the file found and the arguments that come before any other.
struct Interpreter {
  std::string program;
  std::vector<std::string> leading_args;
};

// The first of the system's candidates (platform::python_candidates, files that must not be run
// passed over) whose version query ("--version" after its leading arguments, standard input
// null, at most `probe_limit`) ends by itself with exit code 0 and answers Python 3; nullopt
// when none does. A program that starts and fails does not count.
std::optional<Interpreter> choose_interpreter(const std::string& search_path, std::chrono::milliseconds probe_limit);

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
