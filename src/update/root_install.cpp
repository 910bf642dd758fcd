#include "update/root_install.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update/minisign.h"
#include "update/release_check.h"
#include "update/version.h"

namespace tandrel::update {

namespace fs = std::filesystem;

namespace {

std::string os_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

[[noreturn]] void refuse(const std::string& why) { throw RootInstallError(HelperExit::Refused, why); }
[[noreturn]] void internal(const std::string& why) { throw RootInstallError(HelperExit::Internal, why); }

constexpr const char* kStagingPrefix = "update-";
constexpr const char* kLockName = ".lock";
constexpr const char* kTag = "tandrel-update-helper";
// syslog priorities
constexpr int kError = 3;
constexpr int kWarning = 4;
constexpr int kNotice = 5;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// ---- signals ---------------------------------------------------------------------------------

// A signal that asks the helper to end (root's kill, a shutdown): honoured at the next point
// where nothing is half-done; once apt-get runs, it runs to its end first.
volatile std::sig_atomic_t g_stop_signal = 0;

// The staging copy and its folder, for removal from a signal handler (fixed buffers: nothing
// there may allocate).
char g_staging_file[PATH_MAX] = {0};
char g_staging_dir[PATH_MAX] = {0};

void remove_staging_now() {
  if (g_staging_file[0]) ::unlink(g_staging_file);
  if (g_staging_dir[0]) ::rmdir(g_staging_dir);
}

extern "C" void on_stop_signal(int sig) { g_stop_signal = sig; }

extern "C" void on_fatal_signal(int sig) {
  remove_staging_now();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT,    SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGSTKFLT};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP, SIGXCPU, SIGXFSZ};

void reset_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &dfl, nullptr);  // the C library's own signals refuse; that is fine
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void install_signal_handlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_stop_signal;
  sa.sa_flags = SA_RESTART;
  for (int sig : kStopSignals) ::sigaction(sig, &sa, nullptr);
  sa.sa_handler = on_fatal_signal;
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
  // Writes to a caller that went away fail with EPIPE instead.
  ::signal(SIGPIPE, SIG_IGN);
}

void stop_if_asked() {
  if (const int sig = g_stop_signal)
    internal("stopped by signal " + std::to_string(sig) + " before anything was installed");
}

// ---- resource limits -------------------------------------------------------------------------

struct LimitName {
  const char* text;  // as /proc/PID/limits names it
  int resource;
};
constexpr LimitName kLimits[] = {
    {"Max cpu time", RLIMIT_CPU},         {"Max file size", RLIMIT_FSIZE},
    {"Max data size", RLIMIT_DATA},       {"Max stack size", RLIMIT_STACK},
    {"Max core file size", RLIMIT_CORE},  {"Max resident set", RLIMIT_RSS},
    {"Max processes", RLIMIT_NPROC},      {"Max open files", RLIMIT_NOFILE},
    {"Max locked memory", RLIMIT_MEMLOCK}, {"Max address space", RLIMIT_AS},
    {"Max file locks", RLIMIT_LOCKS},     {"Max pending signals", RLIMIT_SIGPENDING},
    {"Max msgqueue size", RLIMIT_MSGQUEUE}, {"Max nice priority", RLIMIT_NICE},
    {"Max realtime priority", RLIMIT_RTPRIO}, {"Max realtime timeout", RLIMIT_RTTIME},
};

rlim_t limit_value(const std::string& text) {
  if (text == "unlimited") return RLIM_INFINITY;
  return static_cast<rlim_t>(std::strtoull(text.c_str(), nullptr, 10));
}

void set_limit(int resource, rlimit wanted) {
  if (::setrlimit(resource, &wanted) == 0) return;
  // Raising a hard limit needs CAP_SYS_RESOURCE: take as much as the current one allows.
  rlimit now {};
  if (::getrlimit(resource, &now) != 0) return;
  wanted.rlim_max = now.rlim_max;
  if (wanted.rlim_cur == RLIM_INFINITY || (now.rlim_max != RLIM_INFINITY && wanted.rlim_cur > now.rlim_max))
    wanted.rlim_cur = now.rlim_max;
  ::setrlimit(resource, &wanted);
}

// The system's defaults are the limits init runs with; whatever they say, a file may be as large
// as it needs to be, a core dump is not written, the time and memory of the installation are not
// capped, and enough files may be open.
void reset_limits() {
  std::ifstream init("/proc/1/limits");
  std::string line;
  while (std::getline(init, line)) {
    for (const LimitName& l : kLimits) {
      const size_t n = std::strlen(l.text);
      if (line.compare(0, n, l.text) != 0 || line.size() <= n || line[n] != ' ') continue;
      char soft[32] = {0};
      char hard[32] = {0};
      if (std::sscanf(line.c_str() + n, "%31s %31s", soft, hard) == 2)
        set_limit(l.resource, {limit_value(soft), limit_value(hard)});
    }
  }
  for (int resource : {RLIMIT_CPU, RLIMIT_FSIZE, RLIMIT_DATA, RLIMIT_AS, RLIMIT_RSS, RLIMIT_LOCKS, RLIMIT_RTTIME})
    set_limit(resource, {RLIM_INFINITY, RLIM_INFINITY});
  rlimit core {};
  if (::getrlimit(RLIMIT_CORE, &core) == 0) set_limit(RLIMIT_CORE, {0, core.rlim_max});
  rlimit files {};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 1024)
    set_limit(RLIMIT_NOFILE, {1024, files.rlim_max == RLIM_INFINITY || files.rlim_max < 1024 ? 1024 : files.rlim_max});
  rlimit stack {};
  if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur < (rlim_t{8} << 20))
    set_limit(RLIMIT_STACK, {rlim_t{8} << 20, stack.rlim_max});
}

// The limits a caller may have lowered below what an installation needs, by name, when the reset
// could not lift them (a hard limit needs CAP_SYS_RESOURCE to be raised again): with any of them
// dpkg could be stopped half-way through unpacking, so nothing is installed.
std::string unliftable_limits() {
  std::string out;
  const std::pair<int, const char*> needed[] = {
      {RLIMIT_FSIZE, "file size"}, {RLIMIT_CPU, "CPU time"}, {RLIMIT_AS, "address space"}, {RLIMIT_DATA, "data size"}};
  for (const auto& [resource, name] : needed) {
    rlimit now {};
    if (::getrlimit(resource, &now) != 0 || now.rlim_cur != RLIM_INFINITY) out += (out.empty() ? "" : ", ") + std::string(name);
  }
  return out;
}

// ---- caller's text -------------------------------------------------------------------------

// Caller-supplied text as the logs and the caller's output show it: at most `max` bytes of it,
// "..." after a cut.
std::string bounded(const std::string& text, size_t max = 64) {
  return text.size() <= max ? text : text.substr(0, max) + "...";
}

// Every line the helper writes (its log, the system log, the caller's output) is one line of
// printable ASCII: any other byte, and the backslash itself, is shown as \xNN, so no text of
// the caller's can start a line of its own or pass for another message. Lines are bounded too.
std::string printable_line(const std::string& text, size_t max = 2048) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= max) {
      out += "...";
      break;
    }
    if (c < 0x20 || c > 0x7E || c == '\\') {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// ---- file systems ----------------------------------------------------------------------------

// The type of the file system `fd` lies on, as /proc names it ("ext4", "fuse.sshfs"), found from
// the mount's entry in /proc/self/mountinfo without asking the file system itself anything (a
// FUSE server could hold any request of ours for ever). Empty when it cannot be told, as for
// the kernel's internal mounts (anonymous pipes, sockets).
std::string file_system_type(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string line;
  std::string mount_id;
  while (std::getline(info, line)) {
    if (line.compare(0, 7, "mnt_id:") == 0) {
      const size_t start = line.find_first_not_of(" \t", 7);
      if (start != std::string::npos) mount_id = line.substr(start, line.find_first_of(" \t", start) - start);
      break;
    }
  }
  if (mount_id.empty()) return "";
  std::ifstream mounts("/proc/self/mountinfo");
  while (std::getline(mounts, line)) {
    if (line.compare(0, mount_id.size() + 1, mount_id + " ") != 0) continue;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) return "";
    const size_t start = dash + 3;
    return line.substr(start, line.find(' ', start) - start);
  }
  return "";
}

// File systems whose reads and writes may never return: FUSE (served by any user's program) and
// network file systems.
bool unbounded_file_system(const std::string& type) {
  if (type == "fuse" || type == "fuseblk" || type.compare(0, 5, "fuse.") == 0) return true;
  for (const char* t : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "afs", "ceph", "coda", "glusterfs",
                        "lustre", "orangefs", "ocfs2", "gfs2", "vboxsf", "virtiofs", "davfs", "sshfs", "beegfs", "gpfs"})
    if (type == t) return true;
  return false;
}

// The same list by the magic numbers statfs() answers, for a second look at a file already known
// not to be on FUSE (statfs on FUSE would ask its server).
bool unbounded_magic(long magic) {
  const unsigned long m = static_cast<unsigned long>(magic) & 0xFFFFFFFFul;
  for (unsigned long t : {0x65735546ul /* FUSE */, 0x6969ul /* NFS */, 0xFF534D42ul /* CIFS */, 0xFE534D42ul /* SMB2 */,
                          0x517Bul /* SMB */, 0x564Cul /* NCP */, 0x01021997ul /* 9P */, 0x5346414Ful /* AFS */,
                          0x6B414653ul /* kAFS */, 0x00C36400ul /* Ceph */, 0x73757245ul /* Coda */,
                          0x0BD00BD0ul /* Lustre */, 0x20030528ul /* OrangeFS */, 0x7461636Ful /* OCFS2 */,
                          0x01161970ul /* GFS2 */, 0x786F4256ul /* vboxsf */})
    if (m == t) return true;
  return false;
}

// ---- output to the caller --------------------------------------------------------------------

void replace_by_null(int fd) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, fd);
    ::close(null);
  }
}

// The caller's standard output or error, made so that writing never blocks, before anything is
// written there: a pipe, FIFO or terminal is opened afresh (a file description of our own,
// non-blocking, never our controlling terminal); a socket is written without waiting; a regular
// file is kept only on a local file system (the program's own log of the install). Anything else
// -- a file on FUSE or a network file system, a device other than a terminal -- is replaced by
// /dev/null. Text that does not fit is dropped.
void make_nonblocking_output(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  struct stat st {};
  if (flags < 0) return;
  const int mode = flags & O_ACCMODE;
  // Not writable for the caller either, or on a file system that could hold a write for ever
  // (even fstat() would ask a FUSE server): nothing is written there.
  const std::string type = file_system_type(fd);
  if ((mode != O_WRONLY && mode != O_RDWR) || unbounded_file_system(type) || ::fstat(fd, &st) != 0) {
    replace_by_null(fd);
    return;
  }
  if (S_ISSOCK(st.st_mode)) return;
  if (S_ISREG(st.st_mode)) {
    if (type.empty()) replace_by_null(fd);
    return;
  }
  if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) return;  // /dev/null
  if (!S_ISFIFO(st.st_mode) && !(S_ISCHR(st.st_mode) && ::isatty(fd))) {
    replace_by_null(fd);
    return;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int again = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int replacement = again >= 0 ? again : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (replacement < 0) return;
  ::dup2(replacement, fd);  // dup2 clears FD_CLOEXEC on `fd`
  ::close(replacement);
}

void write_to_caller(int fd, const char* data, size_t size) {
  struct stat st {};
  const bool socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  while (size > 0) {
    const ssize_t n = socket ? ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // full or gone: the rest is dropped
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// ---- system log ------------------------------------------------------------------------------

// One message to the system log (facility authpriv), sent without waiting: a log daemon that
// does not read does not hold the helper.
void system_log(const fs::path& socket_path, int priority, const std::string& message) {
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (socket_path.string().size() >= sizeof addr.sun_path) return;
  std::strcpy(addr.sun_path, socket_path.c_str());
  char stamp[32] = {0};
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  ::localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);
  const std::string line = "<" + std::to_string((10 << 3) | priority) + ">" + stamp + " " + kTag + "[" +
                           std::to_string(::getpid()) + "]: " + message;
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    Fd s(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.get() < 0) continue;
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) continue;
    ::send(s.get(), line.data(), line.size() + (type == SOCK_STREAM ? 1 : 0), MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
}

// ---- child processes -------------------------------------------------------------------------

// Children of the helper get a fixed, minimal environment: nothing of the caller's reaches them.
char* const kChildEnvironment[] = {
    const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
    const_cast<char*>("DEBIAN_FRONTEND=noninteractive"),
    const_cast<char*>("LC_ALL=C.UTF-8"),
    nullptr,
};

struct RunResult {
  int status = 0;
  std::string output;  // standard output, when captured
};

// Starts `args` (args[0] an absolute path) with standard input /dev/null, standard output and
// error on `out` and `err` (-1: /dev/null), default signal dispositions and an empty mask.
pid_t spawn(const std::vector<std::string>& args, int out, int err) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), kChildEnvironment);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) internal(os_error("cannot run " + args[0], started));
  return pid;
}

int wait_for(pid_t pid, const std::string& name) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) internal(os_error("lost " + name, errno));
  }
  return status;
}

// Runs `args` and answers its status and (up to 64 KiB of) its standard output.
RunResult run(const std::vector<std::string>& args) {
  int out[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) internal(os_error("cannot run " + args[0], errno));
  Fd reader(out[0]);
  pid_t pid = 0;
  {
    Fd writer(out[1]);
    pid = spawn(args, writer.get(), -1);
  }
  RunResult result;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(reader.get(), buf, sizeof buf);
    if (n > 0) {
      if (result.output.size() < 65536) result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  result.status = wait_for(pid, args[0]);
  return result;
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string status_text(int status) {
  return WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                           : "ended by signal " + std::to_string(WTERMSIG(status));
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

bool process_exists(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// ---- root's folders --------------------------------------------------------------------------

// `folder` (created when missing) and the one holding it must be folders that only root can
// write, or nothing of ours goes there.
void prepare_root_folder(const fs::path& folder, mode_t mode) {
  ::mkdir(folder.parent_path().c_str(), 0755);
  ::mkdir(folder.c_str(), mode);
  for (const fs::path& f : {folder.parent_path(), folder}) {
    struct stat st {};
    if (::lstat(f.c_str(), &st) != 0) internal(os_error("cannot create " + folder.string(), errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0)
      internal(f.string() + " is not a folder that only root can write");
  }
}

// Removes staging folders left by helpers that ended without cleaning up (SIGKILL, a crash of
// the machine).
void remove_stale_staging(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, std::strlen(kStagingPrefix), kStagingPrefix) != 0) continue;
    long pid = 0;
    bool digits = false;
    for (size_t i = std::strlen(kStagingPrefix); i < name.size() && name[i] != '-' && pid < 100000000; ++i) {
      if (name[i] < '0' || name[i] > '9') {
        digits = false;
        break;
      }
      pid = pid * 10 + (name[i] - '0');
      digits = true;
    }
    if (!digits || (pid != ::getpid() && process_exists(pid))) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// A staging folder of this run, removed with everything in it on destruction, and by the
// signal handlers when a signal ends the helper.
class StagingFolder {
 public:
  StagingFolder(const fs::path& root, const std::string& file_name) {
    std::string pattern = (root / (kStagingPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) internal(os_error("cannot create a folder in " + root.string(), errno));
    path_ = pattern;
    file_ = path_ / file_name;
    if (path_.string().size() < sizeof g_staging_dir && file_.string().size() < sizeof g_staging_file) {
      std::strcpy(g_staging_file, file_.c_str());
      std::strcpy(g_staging_dir, path_.c_str());
    }
  }
  ~StagingFolder() {
    g_staging_file[0] = 0;
    g_staging_dir[0] = 0;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const fs::path& file() const { return file_; }

 private:
  fs::path path_;
  fs::path file_;
};

// ---- the caller's file -----------------------------------------------------------------------

struct Caller {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user pkexec ran us for (PKEXEC_UID); root itself when started without pkexec.
Caller caller_of_helper() {
  Caller c;
  const char* text = std::getenv("PKEXEC_UID");
  if (!text) return c;
  char* end = nullptr;
  errno = 0;
  const unsigned long uid = std::strtoul(text, &end, 10);
  if (!*text || *end || errno || uid > std::numeric_limits<uid_t>::max() - 1) refuse("PKEXEC_UID is not a user id");
  const passwd* pw = ::getpwuid(static_cast<uid_t>(uid));
  if (!pw) refuse("the calling user " + std::to_string(uid) + " is unknown");
  c.uid = static_cast<uid_t>(uid);
  c.gid = pw->pw_gid;
  return c;
}

// While it lives, file-system access is checked with the caller's uid and primary gid only (no
// supplementary group of root's, and root's file capabilities are dropped with the fsuid).
class CallerRights {
 public:
  explicit CallerRights(const Caller& caller) {
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
      groups_.resize(static_cast<size_t>(n));
      groups_.resize(static_cast<size_t>(::getgroups(n, groups_.data())));
    }
    if (::setgroups(0, nullptr) != 0) internal(os_error("cannot take the caller's rights", errno));
    ::setfsgid(caller.gid);
    ::setfsuid(caller.uid);
    if (static_cast<uid_t>(::setfsuid(caller.uid)) != caller.uid ||
        static_cast<gid_t>(::setfsgid(caller.gid)) != caller.gid) {
      restore();
      internal("cannot take the caller's rights");
    }
  }
  ~CallerRights() { restore(); }
  CallerRights(const CallerRights&) = delete;
  CallerRights& operator=(const CallerRights&) = delete;

 private:
  void restore() {
    ::setfsuid(0);
    ::setfsgid(0);
    ::setgroups(groups_.size(), groups_.data());
  }
  std::vector<gid_t> groups_;
};

// Refuses a caller's file or folder on a file system whose reads may never return, before
// anything inside it is looked up or read. /proc is read with root's own rights.
void check_file_system(int fd, const Caller& caller) {
  ::setfsuid(0);
  ::setfsgid(0);
  const std::string type = file_system_type(fd);
  ::setfsgid(caller.gid);
  ::setfsuid(caller.uid);
  if (type.empty()) refuse("cannot tell which file system holds the package");
  if (unbounded_file_system(type))
    refuse("the package is on a " + type + " file system, whose reads may never end; the helper takes it only from a local disk");
}

// Opens the caller's package with the caller's rights, following no symbolic link in any
// component, and only when it is a regular file within the limit, on a local file system and not
// sparse (all checked before a byte is read). Each folder's file system is checked before
// anything in it is looked up. Nothing here tells the caller more than the caller could find out
// alone.
Fd open_caller_file(const fs::path& path, const Caller& caller, std::uint64_t max_bytes, struct stat& st) {
  std::vector<std::string> parts;
  for (const auto& p : path.relative_path()) parts.push_back(p.string());
  if (parts.empty()) refuse("the package path names no file");
  for (const auto& p : parts)
    if (p.empty() || p == "." || p == "..") refuse("the package path must be a plain absolute path");

  CallerRights rights(caller);
  Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) internal(os_error("cannot open /", errno));
  check_file_system(dir.get(), caller);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = ::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) refuse(os_error("cannot open the package", errno));
    dir.reset(next);
    check_file_system(dir.get(), caller);
  }
  // The name itself may be a mount point: its file system is checked before it is examined.
  Fd entry(::openat(dir.get(), parts.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (entry.get() < 0) refuse(os_error("cannot open the package", errno));
  check_file_system(entry.get(), caller);
  struct stat before {};
  if (::fstat(entry.get(), &before) != 0) refuse(os_error("cannot open the package", errno));
  if (!S_ISREG(before.st_mode)) refuse("the package is not a regular file");
  if (static_cast<std::uint64_t>(before.st_size) > max_bytes)
    refuse("the package is larger than " + std::to_string(max_bytes) + " bytes");
  // O_NONBLOCK: should a FIFO be swapped in meanwhile, it cannot hold the helper.
  Fd file(::openat(dir.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) refuse(os_error("cannot open the package", errno));
  check_file_system(file.get(), caller);
  if (::fstat(file.get(), &st) != 0) refuse(os_error("cannot open the package", errno));
  if (!S_ISREG(st.st_mode) || st.st_dev != before.st_dev || st.st_ino != before.st_ino)
    refuse("the package is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    refuse("the package is larger than " + std::to_string(max_bytes) + " bytes");
  struct statfs where {};
  if (::fstatfs(file.get(), &where) != 0) refuse(os_error("cannot open the package", errno));
  if (unbounded_magic(static_cast<long>(where.f_type)))
    refuse("the package is on a network or FUSE file system, whose reads may never end; the helper takes it only from a local disk");
  // A package is compressed data, all of it on disk; a file whose blocks are far fewer than its
  // length would only cost root's disk its length in writes before its signature refuses it.
  const std::uint64_t allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  if (length > (std::uint64_t{64} << 10) && allocated < length / 2)
    refuse("the package is a sparse file (" + std::to_string(allocated) + " of its " + std::to_string(length) +
           " bytes are on disk); a package never is one");
  return file;
}

// Copies the open package into `to` (created, mode 0600) and answers `to` open for reading.
Fd copy_in(int in, const fs::path& to, std::uint64_t max_bytes) {
  Fd out(::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) internal(os_error("cannot create " + to.string(), errno));
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    stop_if_asked();
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      refuse(os_error("cannot read the package", errno));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > max_bytes) refuse("the package is larger than " + std::to_string(max_bytes) + " bytes");
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        internal(os_error("cannot copy the package", errno));
      }
      done += w;
    }
  }
  if (::fsync(out.get()) != 0) internal(os_error("cannot copy the package", errno));
  return out;
}

// ---- versions --------------------------------------------------------------------------------

// The installed version, only from a package dpkg has installed ("ii"): one removed but not
// purged ("rc") keeps its version in dpkg's records, and is not installed.
std::string installed_version(const RootInstallConfig& config) {
  const RunResult r =
      run({config.dpkg_query.string(), "--show", "--showformat=${db:Status-Abbrev}\\n${Version}\\n", config.package_name});
  const size_t newline = r.output.find('\n');
  const std::string state = trim(r.output.substr(0, newline));
  const std::string version = newline == std::string::npos ? "" : trim(r.output.substr(newline + 1));
  if (!succeeded(r.status) || state.empty())
    refuse(config.package_name + " is not installed; the helper only updates it");
  if (state != "ii" || version.empty())
    refuse(config.package_name + " is not installed (dpkg state \"" + state + "\"); the helper only updates it");
  return version;
}

// The offered version must be newer than the installed one both by this program's own ordering
// and by dpkg's: where the two disagree (a pre-release or build suffix) nothing is installed.
void check_newer(const RootInstallConfig& config, const std::string& offered, const std::string& installed) {
  // A Debian "~" pre-release is the semantic "-" one.
  std::string as_semver = installed;
  for (char& c : as_semver)
    if (c == '~') c = '-';
  const auto mine = parse_semver(offered);
  const auto theirs = installed.find(':') == std::string::npos && !installed.empty() && installed[0] != 'v'
                          ? parse_semver(as_semver)
                          : std::nullopt;
  if (!theirs) refuse("the installed version " + installed + " is not one the helper can compare with");
  if (!mine || compare_semver(*mine, *theirs) <= 0)
    refuse("version " + offered + " is not newer than the installed " + installed);
  if (!succeeded(run({config.dpkg.string(), "--compare-versions", offered, "gt", installed}).status))
    refuse("version " + offered + " is not newer than the installed " + installed + " in dpkg's ordering");
}

// ---- apt-get ---------------------------------------------------------------------------------

bool says_busy(const std::string& log) {
  for (const char* text : {"Could not get lock", "Unable to acquire the dpkg frontend lock",
                           "Unable to lock the administration directory", "is another process using it"})
    if (log.find(text) != std::string::npos) return true;
  return false;
}

// Runs apt-get on the copy with its output in `log` (appended), relaying what it writes to the
// caller's standard output meanwhile. Once started it runs to its end: signals that ask the
// helper to stop wait for it.
void install_copy(const RootInstallConfig& config, const fs::path& copy, int log) {
  const off_t start = ::lseek(log, 0, SEEK_END);
  Fd tail(::open(("/proc/self/fd/" + std::to_string(log)).c_str(), O_RDONLY | O_CLOEXEC));
  if (tail.get() >= 0) ::lseek(tail.get(), start, SEEK_SET);
  const pid_t pid = spawn({config.apt_get.string(), "install", "-y", "-q", "--no-remove", "-o",
                           "Dpkg::Options::=--force-confdef", "-o", "Dpkg::Options::=--force-confold", "-o",
                           "DPkg::Lock::Timeout=" + std::to_string(config.lock_timeout_seconds), copy.string()},
                          log, log);
  std::string output;
  char buf[8192];
  const auto relay = [&] {
    if (tail.get() < 0) return;
    for (ssize_t n; (n = ::read(tail.get(), buf, sizeof buf)) > 0;) {
      write_to_caller(STDOUT_FILENO, buf, static_cast<size_t>(n));
      if (output.size() < (1u << 20)) output.append(buf, static_cast<size_t>(n));
    }
  };
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) internal(os_error("lost " + config.apt_get.string(), errno));
    relay();
    ::poll(nullptr, 0, 100);
  }
  relay();
  if (succeeded(status)) return;
  if (WIFEXITED(status) && says_busy(output))
    throw RootInstallError(HelperExit::Busy, "another installation holds the package system (" + status_text(status) +
                                                 "); try again later");
  throw RootInstallError(HelperExit::InstallerFailed,
                         "apt-get failed (" + status_text(status) + "); its output is in " + config.log_file.string());
}

// ---- the whole run ---------------------------------------------------------------------------

// What the helper tells the caller, its own log and (for outcomes) the system log.
class Report {
 public:
  explicit Report(const RootInstallConfig& config) : config_(config) {}
  void set_uid(uid_t uid) { uid_ = uid; }
  // The root-owned log (replaced at every run), readable by everyone.
  void open_log() {
    prepare_root_folder(config_.log_file.parent_path(), 0755);
    log_.reset(::open(config_.log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (log_.get() < 0) internal(os_error("cannot create " + config_.log_file.string(), errno));
    ::fchmod(log_.get(), 0644);
  }
  int log() const { return log_.get(); }
  void line(const std::string& text) {
    const std::string l = std::string(kTag) + ": " + printable_line(text) + "\n";
    if (log_.get() >= 0) {
      const ssize_t ignored = ::write(log_.get(), l.data(), l.size());
      (void)ignored;
    }
    write_to_caller(STDERR_FILENO, l.data(), l.size());
  }
  void system(int priority, const std::string& text) {
    system_log(config_.syslog_socket, priority, "uid " + std::to_string(uid_) + ": " + printable_line(text));
  }

 private:
  const RootInstallConfig& config_;
  uid_t uid_ = 0;
  Fd log_;
};

void root_install(const RootInstallConfig& config, const Caller& caller, const std::string& package_arg,
                  const std::string& version, const std::string& signature_base64, Report& report) {
  // 1. Everything that needs no file, before the caller's path is touched.
  if (!is_plain_release_version(version))
    refuse("not a release version: \"" + bounded(version) + "\" (a package is installed only as MAJOR.MINOR.PATCH)");
  const fs::path package(package_arg);
  if (!package.is_absolute()) refuse("the package must be given by absolute path");
  MinisignPublicKey key;
  MinisignSignature signature;
  try {
    key = parse_public_key_config(config.pubkey);
  } catch (const SignatureError& e) {
    internal(std::string("the helper's key cannot be read: ") + e.what());
  }
  try {
    signature = parse_signature_base64(signature_base64);
    if (!signature.prehashed) refuse("the signature is not a prehashed (\"ED\") minisign signature");
    verify_trusted_comment(key, signature);
  } catch (const SignatureError& e) {
    refuse(e.what());
  }
  try {
    check_release_binding(signature, version, config.platform_key);
  } catch (const RootInstallError&) {
    throw;
  } catch (const UpdateError& e) {
    refuse(e.what());
  }
  stop_if_asked();

  const std::string before = installed_version(config);
  check_newer(config, version, before);
  stop_if_asked();

  // 2. Open with the caller's rights and check what was opened, before the helper's lock is
  // taken: a file no local disk holds is refused without being read.
  struct stat st {};
  Fd in = open_caller_file(package, caller, config.max_package_bytes, st);

  prepare_root_folder(config.staging_root, 0700);
  // One helper at a time; a second one is told the first is busy.
  Fd lock(::open((config.staging_root / kLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) internal(os_error("cannot create the helper's lock", errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw RootInstallError(HelperExit::Busy, "another update is being installed; try again later");
    internal(os_error("cannot take the helper's lock", errno));
  }
  remove_stale_staging(config.staging_root);
  report.open_log();
  report.line("uid " + std::to_string(caller.uid) + " asks to install " + config.package_name + " " + version);
  stop_if_asked();

  // 3. Copy, verify the copy: from here on only root's file is read.
  StagingFolder staging(config.staging_root, config.package_name + "_" + version + ".deb");
  {
    Fd copy = copy_in(in.get(), staging.file(), config.max_package_bytes);
    in.reset();
    try {
      verify_release_file(copy.get(), key, signature, version, config.platform_key);
    } catch (const UpdateError& e) {
      refuse(e.what());
    }
  }
  const RunResult fields =
      run({config.dpkg_deb.string(), "--show", "--showformat=${Package}\\n${Version}\\n", staging.file().string()});
  if (!succeeded(fields.status)) refuse("the file is not a Debian package");
  const size_t newline = fields.output.find('\n');
  const std::string name = trim(fields.output.substr(0, newline));
  const std::string package_version = newline == std::string::npos ? "" : trim(fields.output.substr(newline + 1));
  if (name != config.package_name) refuse("the package is \"" + name + "\", not " + config.package_name);
  if (package_version != version)
    refuse("the package has version " + package_version + ", not the offered " + version);
  stop_if_asked();

  // 4. Install that copy.
  install_copy(config, staging.file(), report.log());
  std::string after;
  try {
    after = installed_version(config);
  } catch (const RootInstallError&) {
  }
  if (after != version)
    throw RootInstallError(HelperExit::InstallerFailed, "apt-get ended, but " + config.package_name + " " + version +
                                                            " is not installed; its output is in " +
                                                            config.log_file.string());
  const std::string done = "installed " + config.package_name + " " + version + " (was " + before + ")";
  report.line(done);
  report.system(kNotice, done);
}

}  // namespace

void prepare_helper_process() {
  // Standard input, output and error exist (a closed one would be taken by the next file we
  // open); standard input is nothing of the caller's; no other descriptor of the caller's stays.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  }
  if (const int null = ::open("/dev/null", O_RDONLY); null >= 0) {
    ::dup2(null, STDIN_FILENO);
    if (null != STDIN_FILENO) ::close(null);
  }
  ::closefrom(3);
  reset_limits();
  reset_signals();
  ::umask(022);
  if (::chdir("/") != 0) std::_Exit(static_cast<int>(HelperExit::Internal));
  ::setpriority(PRIO_PROCESS, 0, 0);
  if (FILE* oom = std::fopen("/proc/self/oom_score_adj", "w")) {
    std::fputs("0", oom);
    std::fclose(oom);
  }

  // A session of its own, away from the caller's terminal. A process that leads a process group
  // (as pkexec started from a shell, or by the program in a session of its own, does) cannot
  // start one: a child does, and this process only waits for it, deaf to the terminal.
  if (::setsid() < 0) {
    const pid_t child = ::fork();
    if (child < 0) std::_Exit(static_cast<int>(HelperExit::Internal));
    if (child > 0) {
      for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGHUP, SIGTTIN, SIGTTOU, SIGPIPE}) ::signal(sig, SIG_IGN);
      int status = 0;
      while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) std::_Exit(static_cast<int>(HelperExit::Internal));
      }
      std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : static_cast<int>(HelperExit::Internal));
    }
    if (::setsid() < 0) std::_Exit(static_cast<int>(HelperExit::Internal));
  }
  make_nonblocking_output(STDOUT_FILENO);
  make_nonblocking_output(STDERR_FILENO);
  install_signal_handlers();
}

HelperExit run_update_helper(const RootInstallConfig& config, int argc, char** argv) {
  Report report(config);
  report.set_uid(::getuid());
  const std::string version = argc == 4 ? bounded(argv[2]) : std::string("?");
  try {
    if (::geteuid() != 0) internal("the update helper must run as root (through pkexec)");
    const Caller caller = caller_of_helper();
    report.set_uid(caller.uid);
    if (argc != 4) refuse("usage: tandrel-update-helper PACKAGE VERSION SIGNATURE");
    if (const std::string limits = unliftable_limits(); !limits.empty())
      refuse("the caller's limit on " + limits + " cannot be lifted, and could stop the installation half-way");
    root_install(config, caller, argv[1], argv[2], argv[3], report);
    return HelperExit::Installed;
  } catch (const RootInstallError& e) {
    const char* what = e.exit() == HelperExit::Refused           ? "refused"
                       : e.exit() == HelperExit::InstallerFailed ? "installer failed"
                       : e.exit() == HelperExit::Busy            ? "busy"
                                                                 : "failed";
    report.system(e.exit() == HelperExit::Refused ? kWarning : kError,
                  std::string(what) + " (" + config.package_name + " " + version + "): " + e.what());
    report.line(e.what());
    return e.exit();
  } catch (const std::exception& e) {
    report.system(kError, std::string("failed (") + config.package_name + " " + version + "): " + e.what());
    report.line(e.what());
    return HelperExit::Internal;
  }
}

}  // namespace tandrel::update
