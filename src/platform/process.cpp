#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <string_view>
#include <utility>

extern char** environ;

namespace tandrel::platform {

namespace {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

// RAII for the spawn attribute and file-action objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

ChildProcess::~ChildProcess() { close_handle(); }

static_assert(kKillSignal == SIGKILL);

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), reaped_(other.reaped_), reaper_started_(other.reaper_started_) {
  other.pidfd_ = -1;
  other.pid_ = 0;
  other.reaped_ = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    close_handle();
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    reaped_ = other.reaped_;
    reaper_started_ = other.reaper_started_;
    other.pidfd_ = -1;
    other.pid_ = 0;
    other.reaped_ = true;
  }
  return *this;
}

void ChildProcess::close_handle() noexcept {
  if (pidfd_ >= 0) {
    ::close(pidfd_);
    pidfd_ = -1;
  }
}

ExitQuery ChildProcess::try_wait() {
  if (reaped_) return ExitQuery::Exited;
  if (pid_ == 0) return ExitQuery::Failed;
  if (pidfd_ >= 0) {
    for (;;) {
      siginfo_t info{};
      if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) == 0) {
        if (info.si_pid == 0) return ExitQuery::Running;
        reaped_ = true;
        return ExitQuery::Exited;
      }
      if (errno == EINTR) continue;
      if (errno != EINVAL) return ExitQuery::Failed;  // e.g. ECHILD: reaped by someone else
      break;  // a kernel without pidfd waits: ask by pid below
    }
  }
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (r == 0) return ExitQuery::Running;
    if (r == static_cast<pid_t>(pid_)) {
      reaped_ = true;
      return ExitQuery::Exited;
    }
    if (r < 0 && errno == EINTR) continue;
    return ExitQuery::Failed;
  }
}

bool ChildProcess::kill(int signal) {
  if (reaped_ || pid_ == 0) return false;
#ifdef SYS_pidfd_send_signal
  if (pidfd_ >= 0) {
    if (::syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0) == 0) return true;
    if (errno != ENOSYS) return false;  // ESRCH: that process is gone; its pid is not ours any more
  }
#endif
  // Without a pidfd the pid is only safe to signal while it is our unreaped child: until we reap
  // it the kernel cannot hand the number to another process.
  if (try_wait() != ExitQuery::Running) return false;
  return ::kill(static_cast<pid_t>(pid_), signal) == 0;
}

void ChildProcess::reap_in_background() {
  if (reaped_ || pid_ == 0 || reaper_started_) return;
  // The thread gets its own copy of the handle, so it never touches this record. Whoever reaps
  // first wins; the other side's wait then fails with ECHILD, which both treat as "gone".
  const int fd = pidfd_ >= 0 ? ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0) : -1;
  const pid_t pid = static_cast<pid_t>(pid_);
  try {
    std::thread([fd, pid] {
      if (fd >= 0) {
        siginfo_t info{};
        while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED) != 0 &&
               errno == EINTR) {
        }
        ::close(fd);
      } else {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }).detach();
    reaper_started_ = true;
  } catch (...) {
    if (fd >= 0) ::close(fd);  // no thread: the next exit query reaps it instead
  }
}

bool ChildProcess::wait_for(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  if (reaped_) return true;
  const auto deadline = Clock::now() + limit;
  if (pidfd_ >= 0) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{pidfd_, POLLIN, 0};
      const int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      if (r < 0 && errno == EINTR) continue;
      break;
    }
    return try_wait() != ExitQuery::Running;
  }
  for (;;) {
    if (try_wait() != ExitQuery::Running) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ChildProcess::wait() {
  if (reaped_) return true;
  if (pid_ == 0) return false;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    if (r == static_cast<pid_t>(pid_)) {
      reaped_ = true;
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

std::variant<std::string, int> resolve_program(const std::string& program, const std::string& search_path) {
  if (program.empty()) return ENOENT;
  if (program.find('/') != std::string::npos) return program;
  bool found_unusable = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = search_path.find(':', start);
    const std::string_view dir =
        std::string_view(search_path).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry means the current directory.
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate.append(1, '/').append(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) return candidate;
      found_unusable = true;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return found_unusable ? EACCES : ENOENT;
}

std::string default_search_path() {
  if (const char* path = std::getenv("PATH")) return path;
  return "/bin:/usr/bin";
}

namespace {

// How a child's standard streams and process group are set up.
struct ChildSetup {
  int output_fd = -1;       // standard output and error; -1: /dev/null
  bool null_stdin = false;  // else as the request says
  bool own_group = false;   // a process group of its own (pgid = its pid)
};

// Starts the program as `request` and `setup` say. Returns 0 and the pid, or the error number.
int start_child(const SpawnRequest& request, const ChildSetup& setup, pid_t& pid) {
  auto resolved = resolve_program(request.program, request.search_path);
  if (const int* error = std::get_if<int>(&resolved)) return *error;
  std::string program_path = std::get<std::string>(resolved);
  if (request.working_dir && !program_path.empty() && program_path.front() != '/') {
    // The child changes folder before exec: fix a relative find to where it was found.
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(program_path, ec);
    if (!ec) program_path = absolute.string();
  }

  SpawnSetup spawn_setup;
  auto& actions = spawn_setup.actions;
  // Output first: should this process have been started with its standard input closed, the
  // pipe may have got descriptor 0, which the input's redirection replaces.
  int rc = 0;
  if (setup.output_fd < 0) {
    rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    // dup2 leaves the copy without close-on-exec (also when the numbers are equal: glibc clears
    // the flag then, as POSIX asks).
    rc = posix_spawn_file_actions_adddup2(&actions, setup.output_fd, 1);
  }
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (rc == 0 && (setup.null_stdin || request.stdin_mode == StdinMode::Null)) {
    rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0 && request.working_dir) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, request.working_dir->c_str());
  }
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with no blocked signals and the default SIGPIPE action, whatever this
  // process has set up for itself.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  auto& attr = spawn_setup.attr;
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (setup.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  } else if (request.own_session) {
    flags |= POSIX_SPAWN_SETSID;
  }
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
  if (rc != 0) return rc;

  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  return ::posix_spawn(&pid, program_path.c_str(), &actions, &attr, argv.data(), environ);
}

struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int value) : fd(value) {}
  ~OwnedFd() { reset(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Reads what is there without blocking; answers false once the pipe is at its end (or broken).
bool drain(int fd, std::string& kept, std::size_t limit) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = limit > kept.size() ? limit - kept.size() : 0;
      kept.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

SpawnResult spawn(const SpawnRequest& request) {
  pid_t pid = 0;
  const int rc = start_child(request, ChildSetup{}, pid);
  if (rc != 0) return rc;
  // Until we reap it, the child keeps its pid, so opening the pidfd now cannot catch another process.
  return ChildProcess(static_cast<std::uint32_t>(pid), open_pidfd(pid));
}

int run_and_wait(const SpawnRequest& request) {
  SpawnResult started = spawn(request);
  if (const int* error = std::get_if<int>(&started)) return *error;
  std::get<ChildProcess>(started).wait();
  return 0;
}

CaptureResult run_capturing(const SpawnRequest& request, const CaptureLimits& limits) {
  using Clock = std::chrono::steady_clock;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  OwnedFd reader(ends[0]);
  OwnedFd writer(ends[1]);
  pid_t pid = 0;
  const int rc = start_child(request, ChildSetup{writer.fd, true, true}, pid);
  if (rc != 0) return rc;
  writer.reset();  // the pipe ends when the child (and whatever it started) closes its copies
  const auto deadline = Clock::now() + limits.time;
  ::fcntl(reader.fd, F_SETFL, ::fcntl(reader.fd, F_GETFL) | O_NONBLOCK);
  OwnedFd pidfd(open_pidfd(pid));

  CapturedRun run;
  bool output_open = true;
  bool ended = false;
  // Until the child is reaped its pid (and so its process group's id) cannot be handed to
  // another process: the child's end is only looked at (WNOWAIT) until the very end.
  const auto child_ended = [pid] {
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
      if (errno != EINTR) return true;  // not our child any more: nothing to wait for
    }
  };
  while (output_open || !ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd watched[2];
    nfds_t count = 0;
    if (output_open) watched[count++] = {reader.fd, POLLIN, 0};
    if (!ended && pidfd.fd >= 0) watched[count++] = {pidfd.fd, POLLIN, 0};
    // Without a pidfd the child's end is looked for every few milliseconds.
    const long long wait = std::min<long long>(left, !ended && pidfd.fd < 0 ? 10 : std::numeric_limits<int>::max());
    if (::poll(watched, count, static_cast<int>(wait)) < 0 && errno != EINTR) break;
    if (output_open) output_open = drain(reader.fd, run.output, limits.output_bytes);
    if (!ended) ended = child_ended();
  }
  if (output_open || !ended) {
    // Out of time: the child and everything in its group go (the group's id is still ours).
    run.timed_out = true;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case it left its group
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;  // reaped elsewhere: no exit code to tell
  }
  if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::filesystem::path running_executable() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot locate the running executable: " + ec.message());
  const std::string text = p.string();
  const std::string_view deleted = " (deleted)";
  if (text.size() > deleted.size() && text.ends_with(deleted))
    throw std::runtime_error("the running executable was removed: " + text);
  return p;
}

const char* system_name() { return "linux"; }

long current_process_id() { return static_cast<long>(::getpid()); }

bool process_exists(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::filesystem::path> current_dir() {
  std::string buffer(4096, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return std::filesystem::path(buffer);
    }
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

}  // namespace tandrel::platform
