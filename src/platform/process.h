// POSIX process services for the host: start a program with arguments, a working directory and
// discarded output; ask without waiting whether it has ended; wait for it; kill it; run a short
// query to its end and read its output within a time limit.
//
// A started process is represented by `ChildProcess`, which owns the OS handle of the process (a
// pidfd where the kernel offers one). Destroying or replacing a `ChildProcess` closes that handle
// and never ends the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tandrel::platform {

// What a non-blocking exit query found.
enum class ExitQuery {
  Running,
  Exited,  // ended (and reaped by this query or an earlier one)
  Failed,  // the OS could not answer (for example the process was reaped by someone else)
};

inline constexpr int kKillSignal = 9;  // SIGKILL

class ChildProcess {
 public:
  ChildProcess() = default;
  // Takes ownership of `pidfd` (or -1 when the kernel gave none) for the child `pid`.
  ChildProcess(std::uint32_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  std::uint32_t pid() const { return pid_; }
  bool has_handle() const { return pidfd_ >= 0; }

  // Asks without waiting whether the process has ended; reaps it if it has.
  ExitQuery try_wait();

  // Sends `signal` (SIGKILL unless a test asks for another), but only while this record still
  // denotes our own live child: through the pidfd, or (without one) after a non-blocking wait
  // has shown the pid is still our unreaped child. A pid that was reaped elsewhere and reused by
  // another process is never signalled. Returns whether a signal was delivered.
  bool kill(int signal = kKillSignal);

  // Hands the wait for this process to a background thread that reaps it whenever it ends, so
  // a child that outlived a bounded wait never lingers as a zombie. The record stays usable;
  // its exit queries then report the process as gone. Started at most once per record.
  void reap_in_background();

  // Waits until the process has ended, at most `limit`; reaps it. Returns whether it ended.
  bool wait_for(std::chrono::milliseconds limit);
  // Waits without a limit; returns whether the wait succeeded.
  bool wait();

 private:
  void close_handle() noexcept;

  std::uint32_t pid_ = 0;
  int pidfd_ = -1;
  bool reaped_ = false;
  bool reaper_started_ = false;
};

enum class StdinMode { Inherit, Null };

struct SpawnRequest {
  // A bare name is looked up in `search_path`; a name holding a '/' is used as it stands.
  std::string program;
  std::vector<std::string> args;  // without the program itself
  std::optional<std::filesystem::path> working_dir;
  StdinMode stdin_mode = StdinMode::Inherit;
  // Colon-separated folders, as in PATH. Standard output and error always go to /dev/null.
  std::string search_path;
  // Starts the child in a session of its own (setsid): it has no controlling terminal, so a
  // Ctrl-C or hang-up of the terminal this process was started from does not reach it, and it
  // outlives this process's process group.
  bool own_session = false;
};

// The started child, or the OS error number that prevented the start.
using SpawnResult = std::variant<ChildProcess, int>;

// Starts the program. Only the standard streams are handed to the child; every other descriptor
// of this process stays closed in it.
SpawnResult spawn(const SpawnRequest& request);

// Starts the program and waits for it to end. Returns 0 once it ran (whatever its exit code),
// else the OS error number that prevented the start.
int run_and_wait(const SpawnRequest& request);

// Limits of run_capturing.
struct CaptureLimits {
  // How long the program may take. One still running then (or whose output is still held open
  // by something it started) is killed with whatever it started, and the run counts as timed out.
  std::chrono::milliseconds time{10000};
  // How much of its output is kept; the rest is read and dropped, so the program never blocks
  // on a full pipe and memory stays bounded.
  std::size_t output_bytes = 4096;
};

// What run_capturing found.
struct CapturedRun {
  // The program's exit code when it ended by itself; nullopt when it was ended by a signal or
  // killed at the time limit.
  std::optional<int> exit_code;
  bool timed_out = false;
  // Its standard output and standard error as one stream, at most CaptureLimits::output_bytes.
  std::string output;
};

// The finished run, or the OS error number that prevented the start.
using CaptureResult = std::variant<CapturedRun, int>;

// Runs the program to its end and answers its exit code and output (for short queries such as
// an interpreter's version). Standard input is the null device whatever `request.stdin_mode`
// says; standard output and error go to one pipe that this call reads. `own_session` is not
// used: the program runs in a process group of its own (POSIX) or a job object (Windows), so
// that at the time limit it is ended together with whatever it started.
CaptureResult run_capturing(const SpawnRequest& request, const CaptureLimits& limits = {});

// Resolves `program` like the exec family does with a search path: the first regular,
// executable file among the folders. Returns the path, or the OS error number (ENOENT, or
// EACCES when only non-executable candidates were found).
std::variant<std::string, int> resolve_program(const std::string& program, const std::string& search_path);

// The search path of this process (PATH), or the system default when PATH is not set.
std::string default_search_path();

// The folder that holds the running executable, from /proc/self/exe.
std::optional<std::filesystem::path> executable_dir();

// The running program's file (/proc/self/exe; on Windows GetModuleFileNameW). Throws
// std::runtime_error when it cannot be told, or when the file was removed since it started.
std::filesystem::path running_executable();

// The operating system's name in release keys: "linux" (POSIX build) or "windows".
const char* system_name();

// This process's identifier.
long current_process_id();

// Whether a process with identifier `pid` exists now (one this user may not signal or open
// exists too). An identifier can be reused once its process has ended.
bool process_exists(long pid);

// The current working directory, or nullopt when it cannot be determined (e.g. it was deleted).
std::optional<std::filesystem::path> current_dir();

// The OS text of an error number, e.g. "No such file or directory".
std::string os_error_text(int error_number);

}  // namespace tandrel::platform
