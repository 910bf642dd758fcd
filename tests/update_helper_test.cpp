// The root side of package updates: the real update helper (its test build, whose key, folders
// and package tools come from a file) started through a stand-in pkexec, exactly as the host
// starts it, against a real dpkg database (dpkg --root) that apt-get's stand-in installs into
// with the real dpkg. Only a release that is signed for this version and platform, is the
// product's package with that plain version, and is newer than the installed one by both
// orderings reaches apt-get; the caller's process state (limits, terminal, signals, a pipe it
// never reads) never reaches apt-get or dpkg; the caller's file is opened only with the caller's
// rights and only after every check that needs no file. Needs root (CI runs as root).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/async_runtime.h"
#include "support/update_fixtures.h"
#include "update/minisign.h"
#include "update/package_install.h"
#include "update/root_install.h"
#include "update/update_commands.h"
#include "update/updater.h"

namespace tandrel::update {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKeyPair;
using testing::ReleaseServer;
using testing::UpdateScratchDir;
using testing::read_file;
using testing::to_base64;
using testing::write_file;

const std::string kPlatform = "linux-x86_64-deb";
constexpr uid_t kCaller = 65534;  // nobody: the user who asked for the update
constexpr gid_t kCallerGroup = 65534;

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string quoted(const fs::path& p) { return std::string("'").append(p.string()).append("'"); }

void make_executable(const fs::path& file, const std::string& script) {
  write_file(file, script);
  ::chmod(file.c_str(), 0755);
}

std::string rebind(const std::string& signature_file, const std::string& comment) {
  const std::string prefix = "\ntrusted comment: ";
  const size_t start = signature_file.find(prefix);
  return signature_file.substr(0, start + prefix.size()) + comment +
         signature_file.substr(signature_file.find('\n', start + prefix.size()));
}

// A signature made with another key whose key id was changed to the trusted key's, with the
// right trusted comment: it looks like a release signature until its global signature is
// checked, which needs no file.
std::string forge(const std::string& other_signature_file, const std::string& trusted_pubkey_config) {
  const MinisignPublicKey trusted = parse_public_key_config(trusted_pubkey_config);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = other_signature_file.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(other_signature_file.substr(start, nl - start));
  if (start < other_signature_file.size()) lines.push_back(other_signature_file.substr(start));
  std::string raw = decode_base64(lines[1], "signature");
  raw.replace(2, 8, reinterpret_cast<const char*>(trusted.key_id.data()), 8);
  lines[1] = to_base64(raw);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string message_for(HelperExit exit) {
  switch (exit) {
    case HelperExit::Installed: return "";
    case HelperExit::Refused: return "the update helper refused the release: ";
    case HelperExit::InstallerFailed: return "the package installer failed: ";
    case HelperExit::Busy: return "the package system is busy: ";
    case HelperExit::Internal: return "the update helper failed: ";
  }
  return "?";
}

class UpdateHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the update helper runs as root only";
    // The caller reaches its own folder; root's folders beside it stay root's.
    ::chmod(dir_.path().c_str(), 0711);
    fs::create_directory(user_);
    ASSERT_EQ(::chown(user_.c_str(), kCaller, kCallerGroup), 0);
    ::chmod(user_.c_str(), 0700);
    fs::create_directory(staging_);
    // The system log: a datagram socket the helper's test build sends to.
    syslog_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir_.path() / "syslog").c_str());
    ASSERT_EQ(::bind(syslog_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

    // apt-get: records its arguments and the process state it was started with, waits when
    // told, fails when told, else installs the file with the real dpkg into the test's database.
    make_executable(dir_.path() / "apt-get",
                    "#!/bin/sh\n"
                    "echo \"$@\" >> " + quoted(apt_log_) + "\n"
                    "for a; do pkg=$a; done\n"
                    "{ grep -E '^(SigBlk|SigIgn):' /proc/self/status; echo \"fsize=$(ulimit -f)\"; "
                    "echo \"umask=$(umask)\"; echo \"cwd=$(pwd)\"; echo \"stdin=$(readlink /proc/$$/fd/0)\"; "
                    "echo \"session=$(cut -d' ' -f6 /proc/$$/stat)\"; } > " + quoted(apt_state_) + "\n"
                    "touch " + quoted(dir_.path() / "apt-started") + "\n"
                    "[ -f " + quoted(apt_delay_) + " ] && sleep \"$(cat " + quoted(apt_delay_) + ")\"\n"
                    "if [ -f " + quoted(apt_fail_) + " ]; then cat " + quoted(apt_fail_) + "; exit 100; fi\n"
                    "exec /usr/bin/dpkg --root=" + quoted(root_) + " -i \"$pkg\"\n");
    make_executable(dir_.path() / "dpkg-deb",
                    "#!/bin/sh\n[ -f " + quoted(deb_delay_) + " ] && sleep \"$(cat " + quoted(deb_delay_) + ")\"\n"
                    "exec /usr/bin/dpkg-deb \"$@\"\n");
    make_executable(dir_.path() / "dpkg-query",
                    "#!/bin/sh\nexec /usr/bin/dpkg-query --root=" + quoted(root_) + " \"$@\"\n");
    write_file(dir_.path() / "helper.json",
               Json{{"pubkey", trusted_.pubkey_config()},
                    {"staging_root", staging_.string()},
                    {"log_file", log_file_.string()},
                    {"syslog_socket", (dir_.path() / "syslog").string()},
                    {"apt_get", (dir_.path() / "apt-get").string()},
                    {"dpkg_deb", (dir_.path() / "dpkg-deb").string()},
                    {"dpkg_query", (dir_.path() / "dpkg-query").string()}}
                   .dump());
    // pkexec: refuses to run unless called by absolute path with an absolute helper; runs the
    // helper as root for the user nobody. Before that, the caller's process state of the case
    // (caller.sh: limits, umask, ignored signals; a swap of the package by another process of
    // the user during the password prompt), which a real pkexec passes on too.
    make_executable(pkexec_,
                    "#!/bin/sh\n"
                    "case \"$0\" in /*) ;; *) echo 'pkexec: not called by absolute path' >&2; exit 99;; esac\n"
                    "case \"$1\" in /*) ;; *) echo 'pkexec: helper not absolute' >&2; exit 99;; esac\n"
                    "[ -f " + quoted(caller_sh_) + " ] && . " + quoted(caller_sh_) + "\n"
                    "export PKEXEC_UID=" + std::to_string(kCaller) + "\n"
                    "export TANDREL_UPDATE_HELPER_CONFIG=" + quoted(dir_.path() / "helper.json") + "\n"
                    "exec \"$@\"\n");
  }
  void TearDown() override {
    if (syslog_ >= 0) ::close(syslog_);
  }

  // A Debian package built with dpkg-deb, with a configuration file (so that a removed package
  // keeps dpkg state "rc").
  std::string deb(const std::string& name, const std::string& version, const std::string& payload = "") {
    const std::string key = name + "|" + version + "|" + payload;
    if (auto it = debs_.find(key); it != debs_.end()) return it->second;
    const fs::path root = dir_.path() / "debroot";
    fs::remove_all(root);
    fs::create_directories(root / "DEBIAN");
    fs::create_directories(root / "usr/share/doc" / name);
    fs::create_directories(root / "etc");
    write_file(root / "DEBIAN/control", "Package: " + name + "\nVersion: " + version +
                                           "\nArchitecture: all\nMaintainer: Test <t@example.com>\n"
                                           "Description: test package\n test\n");
    write_file(root / "DEBIAN/conffiles", "/etc/" + name + ".conf\n");
    write_file(root / "etc" / (name + ".conf"), "setting=1\n");
    write_file(root / "usr/share/doc" / name / "payload", payload + version);
    const fs::path out = dir_.path() / "built.deb";
    shell("dpkg-deb --root-owner-group -Zgzip --build " + quoted(root) + " " + quoted(out) + " >/dev/null 2>&1");
    return debs_[key] = read_file(out);
  }

  std::string signature(const std::string& data, const std::string& comment) {
    return to_base64(trusted_.sign(data, false, comment));
  }

  // A fresh dpkg database holding the product in `version` ("" none), removed but not purged
  // when `removed`.
  void installed(const std::string& version, bool removed = false) {
    fs::remove_all(root_);
    for (const char* d : {"var/lib/dpkg/updates", "var/lib/dpkg/info", "var/lib/dpkg/triggers"})
      fs::create_directories(root_ / d);
    write_file(root_ / "var/lib/dpkg/status", "");
    if (version.empty()) return;
    write_file(dir_.path() / "old.deb", deb("tandrel-desktop", version));
    shell("dpkg --root=" + quoted(root_) + " -i " + quoted(dir_.path() / "old.deb") + " >/dev/null 2>&1");
    if (removed) shell("dpkg --root=" + quoted(root_) + " -r tandrel-desktop >/dev/null 2>&1");
  }
  std::string dpkg_state() {
    return shell("dpkg-query --root=" + quoted(root_) +
                 " --show --showformat='${db:Status-Abbrev}${Version}' tandrel-desktop 2>/dev/null");
  }
  std::string dpkg_audit() { return shell("dpkg --root=" + quoted(root_) + " --audit 2>&1"); }

  // The system log's messages since the last call.
  std::vector<std::string> system_log() {
    std::vector<std::string> out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(syslog_, buf, sizeof buf, 0)) > 0;) out.emplace_back(buf, static_cast<size_t>(n));
    return out;
  }

  // Staging folders left in root's folder (its lock file stays).
  std::vector<std::string> staged() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(staging_))
      if (e.path().filename() != ".lock") out.push_back(e.path().filename().string());
    return out;
  }

  void give_to_caller(const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), kCaller, kCallerGroup), 0); }

  RootInstaller installer() const { return {pkexec_, TANDREL_UPDATE_HELPER_TEST_PATH}; }

  UpdateScratchDir dir_;
  fs::path user_ = dir_.path() / "user";
  fs::path staging_ = dir_.path() / "staging";
  fs::path root_ = dir_.path() / "dpkg-root";
  fs::path log_file_ = dir_.path() / "log" / "update.log";
  fs::path apt_log_ = dir_.path() / "apt.log";
  fs::path apt_state_ = dir_.path() / "apt-state";
  fs::path apt_delay_ = dir_.path() / "apt-delay";
  fs::path apt_fail_ = dir_.path() / "apt-fail";
  fs::path deb_delay_ = dir_.path() / "dpkg-deb-delay";
  fs::path caller_sh_ = dir_.path() / "caller.sh";
  fs::path pkexec_ = dir_.path() / "pkexec";
  int syslog_ = -1;
  std::map<std::string, std::string> debs_;
  MinisignKeyPair trusted_;
  MinisignKeyPair other_;
};

// The helper as shipped, and its test build, need libsodium and the C and C++ runtimes only: no
// library whose constructors would run in a root process before the helper has reset its state
// (curl, GnuTLS, Kerberos, LDAP, ssh2, p11-kit, GLib ...). Both the helper's own list (readelf -d)
// and everything the dynamic loader brings in with it (ldd) are checked.
TEST(UpdateHelperBuild, LinksNoNetworkTlsOrDirectoryLibrary) {
  const auto allowed = [](const std::string& name) {
    for (const char* prefix : {"libsodium.so", "libstdc++.so", "libgcc_s.so", "libc.so", "libm.so", "ld-linux",
                               "linux-vdso.so",
                               // a sanitizer build's own runtimes
                               "libasan.so", "libubsan.so"})
      if (name.rfind(prefix, 0) == 0) return true;
    return false;
  };
  for (const char* helper : {TANDREL_UPDATE_HELPER_PATH, TANDREL_UPDATE_HELPER_TEST_PATH}) {
    SCOPED_TRACE(helper);
    const std::string direct = shell("readelf -d '" + std::string(helper) + "' 2>&1");
    std::vector<std::string> needed;
    for (size_t at = 0; (at = direct.find("(NEEDED)", at)) != std::string::npos; ++at) {
      const size_t open = direct.find('[', at);
      needed.push_back(direct.substr(open + 1, direct.find(']', open) - open - 1));
    }
    ASSERT_FALSE(needed.empty()) << direct;
    for (const auto& name : needed) EXPECT_TRUE(allowed(name)) << name << " is linked into the root helper";
    const std::string loaded = shell("ldd '" + std::string(helper) + "' 2>&1");
    size_t lines = 0;
    for (size_t start = 0, nl; (nl = loaded.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = loaded.substr(start, nl - start);
      line.erase(0, line.find_first_not_of(" \t"));
      if (line.empty()) continue;
      ++lines;
      const std::string name = line.substr(0, line.find_first_of(" \t"));
      EXPECT_TRUE(allowed(name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1)))
          << line << " is loaded into the root helper";
    }
    EXPECT_GT(lines, 0u) << loaded;
  }
}

// How the caller starts the helper.
enum class Runner {
  Host,        // the program's own installer (pkexec_helper_install): output into its log file
  FullPipe,    // from a process whose standard output and error are a full pipe it never reads
  Terminal,    // from a terminal, in its foreground, which sends Ctrl-\, Ctrl-C and Ctrl-Z mid-install
};

// Where the package path leads.
enum class Path { Regular, SymlinkedFolder, SymlinkedFolderMissing, RootFolder, RootFolderMissing, DevZero, Fifo, Sparse, SparseWithinLimit };

// Starts the stand-in pkexec with the helper as `runner` says and answers its exit code; `on_apt`
// runs once apt-get has started (the terminal's keys).
int run_as_caller(Runner runner, const std::vector<std::string>& args, const fs::path& apt_started) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* const env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  int pipe_fds[2] = {-1, -1};
  int master = -1;
  std::string slave;
  if (runner == Runner::FullPipe) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    // Filled through a description of its own, so that the helper's stays blocking.
    const int filler = ::open(("/proc/self/fd/" + std::to_string(pipe_fds[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string block(4096, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
  } else {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
    slave = ::ptsname(master);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The caller's state: every signal blocked, some ignored, a tight umask.
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::umask(077);
    if (runner == Runner::FullPipe) {
      ::dup2(pipe_fds[1], 1);
      ::dup2(pipe_fds[1], 2);
    } else {
      ::setsid();
      const int tty = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
      if (tty < 0) ::_exit(98);
      ::dup2(tty, 0);
      ::dup2(tty, 1);
      ::dup2(tty, 2);
      // The terminal's keys reach the foreground group: unblocked here, as a shell would have them.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    ::execve(argv[0], argv.data(), env);
    ::_exit(97);
  }
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  int status = 0;
  bool ended = false;
  bool keys_sent = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (master >= 0) {
      char buf[4096];
      pollfd p{master, POLLIN, 0};
      while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && ::read(master, buf, sizeof buf) > 0) {
      }
      if (!keys_sent && fs::exists(apt_started))
        keys_sent = ::write(master, "\x1c\x03\x1a", 3) == 3;  // Ctrl-\, Ctrl-C, Ctrl-Z
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the helper did not end within 60 s";
  }
  if (master >= 0) {
    EXPECT_TRUE(keys_sent) << "apt-get never started";
    ::close(master);
  }
  if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether `path` was opened since the watch began.
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() { ::close(fd_); }
  bool opened() const {
    alignas(inotify_event) char buf[4096];
    return ::read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_;
};

TEST_F(UpdateHelper, OnlyACheckedReleaseReachesAptGetAndTheCallersStateNeverDoes) {
  const std::string good = deb("tandrel-desktop", "0.2.0");
  const std::string good_sig = signature(good, "tandrel-desktop 0.2.0 " + kPlatform);
  const std::string evil = deb("tandrel-desktop", "0.2.0", "evil");
  const std::string other_name = deb("evil-tool", "0.2.0");
  const std::string older = deb("tandrel-desktop", "0.0.9");
  const std::string rc = deb("tandrel-desktop", "0.2.0-rc.1");
  const std::string build = deb("tandrel-desktop", "0.2.0+build.7");
  // Large enough that a caller's `ulimit -f 2048` would stop dpkg half-way through unpacking.
  std::string noise(3 << 20, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string big = deb("tandrel-desktop", "0.2.0", noise);
  const std::string big_sig = signature(big, "tandrel-desktop 0.2.0 " + kPlatform);
  const std::string log = log_file_.string();
  // Whether root here may raise a hard resource limit (CAP_SYS_RESOURCE, bit 24).
  const std::string status = read_file("/proc/self/status");
  const size_t cap = status.find("CapEff:\t");
  const bool can_raise_limits = (std::stoull(status.substr(cap + 8, 16), nullptr, 16) >> 24) & 1;

  struct Case {
    const char* name = "";
    std::string file{};                   // what the host's verified download holds
    std::string sig{};                    // base64 signature handed over
    std::string version = "0.2.0";        // the version handed over
    std::string installed = "0.1.0";      // installed before ("" none)
    bool removed = false;                 // ... and removed, not purged (dpkg state "rc")
    Path path = Path::Regular;
    std::optional<std::string> swap{};    // what another process puts in its place during the prompt
    std::string caller_state{};           // shell lines: the caller's process state
    std::string apt_fails{};              // apt-get prints this and fails
    Runner runner = Runner::Host;
    HelperExit exit = HelperExit::Refused;
    std::string error{};                  // part of the program's message after its prefix
    bool untouched = false;               // the caller's file is never opened
    std::string shown{};                  // the version as the logs show it, when not as given
  };
  const std::vector<Case> cases = {
      // Versions: only a plain MAJOR.MINOR.PATCH, newer by both orderings, over an installed one.
      {.name = "pre-release offered over its release", .file = rc,
       .sig = signature(rc, "tandrel-desktop 0.2.0-rc.1 " + kPlatform), .version = "0.2.0-rc.1", .installed = "0.2.0",
       .error = "not a release version: \"0.2.0-rc.1\"", .untouched = true},
      {.name = "build version offered over its release", .file = build,
       .sig = signature(build, "tandrel-desktop 0.2.0+build.7 " + kPlatform), .version = "0.2.0+build.7",
       .installed = "0.2.0", .error = "not a release version: \"0.2.0+build.7\"", .untouched = true},
      // The caller's text never starts a line of its own in any log, and is bounded.
      {.name = "version with a line break", .file = good, .sig = good_sig,
       .version = "0.2.0\nuid 0: installed tandrel-desktop 9.9.9\r\x1b[2K",
       .error = "not a release version: \"0.2.0\\x0auid 0: installed tandrel-desktop 9.9.9\\x0d\\x1b[2K\"", .untouched = true,
       .shown = "0.2.0\\x0auid 0: installed tandrel-desktop 9.9.9\\x0d\\x1b[2K"},
      {.name = "10 000-byte version", .file = good, .sig = good_sig, .version = std::string(10000, '9'),
       .error = "not a release version: \"" + std::string(64, '9') + "...\"", .untouched = true,
       .shown = std::string(64, '9') + "..."},
      {.name = "release offered over an installed pre-release", .file = good, .sig = good_sig,
       .installed = "0.2.0-rc.1", .error = "version 0.2.0 is not newer than the installed 0.2.0-rc.1 in dpkg's ordering",
       .untouched = true},
      {.name = "release offered over an installed build version", .file = good, .sig = good_sig,
       .installed = "0.2.0+build.7", .error = "version 0.2.0 is not newer than the installed 0.2.0+build.7",
       .untouched = true},
      {.name = "removed but not purged (rc)", .file = good, .sig = good_sig, .removed = true,
       .error = "tandrel-desktop is not installed (dpkg state \"rc\")", .untouched = true},
      {.name = "not installed", .file = good, .sig = good_sig, .installed = "",
       .error = "tandrel-desktop is not installed; the helper only updates it", .untouched = true},
      {.name = "equal to the installed version", .file = good, .sig = good_sig, .installed = "0.2.0",
       .error = "version 0.2.0 is not newer than the installed 0.2.0", .untouched = true},
      {.name = "older than the installed version", .file = good, .sig = good_sig, .installed = "0.3.0",
       .error = "version 0.2.0 is not newer than the installed 0.3.0", .untouched = true},
      // Signatures: everything that needs no file is checked before the file is opened.
      {.name = "forged signature with the right trusted comment", .file = good,
       .sig = to_base64(forge(other_.sign(good, false, "tandrel-desktop 0.2.0 " + kPlatform), trusted_.pubkey_config())),
       .error = "the signature's trusted comment is not signed by the trusted key", .untouched = true},
      {.name = "signed with another key", .file = good,
       .sig = to_base64(other_.sign(good, false, "tandrel-desktop 0.2.0 " + kPlatform)), .error = "was made with key",
       .untouched = true},
      {.name = "legacy signature", .file = good, .sig = to_base64(trusted_.sign(good, true, "tandrel-desktop 0.2.0 " + kPlatform)),
       .error = "the signature is not a prehashed (\"ED\") minisign signature", .untouched = true},
      {.name = "trusted comment of another version", .file = older,
       .sig = signature(older, "tandrel-desktop 0.0.9 " + kPlatform),
       .error = "the signature is for \"tandrel-desktop 0.0.9 linux-x86_64-deb\", not for \"tandrel-desktop 0.2.0 linux-x86_64-deb\"",
       .untouched = true},
      {.name = "trusted comment of another platform", .file = good,
       .sig = signature(good, "tandrel-desktop 0.2.0 linux-x86_64"),
       .error = "the signature is for \"tandrel-desktop 0.2.0 linux-x86_64\"", .untouched = true},
      {.name = "unsigned trusted comment change", .file = older,
       .sig = to_base64(rebind(trusted_.sign(older, false, "tandrel-desktop 0.0.9 " + kPlatform), "tandrel-desktop 0.2.0 " + kPlatform)),
       .error = "the signature's trusted comment is not signed by the trusted key", .untouched = true},
      // The file: opened with the caller's rights, no link anywhere, a regular file within the limit.
      {.name = "swapped after the user-side check", .file = good, .sig = good_sig, .swap = evil,
       .error = "the signature does not match the downloaded file"},
      {.name = "swapped for an older signed release", .file = good, .sig = good_sig, .swap = older,
       .error = "the signature does not match the downloaded file"},
      {.name = "wrong package name", .file = other_name, .sig = signature(other_name, "tandrel-desktop 0.2.0 " + kPlatform),
       .error = "the package is \"evil-tool\", not tandrel-desktop"},
      {.name = "older package under a newer comment", .file = older,
       .sig = signature(older, "tandrel-desktop 0.2.0 " + kPlatform), .error = "the package has version 0.0.9, not the offered 0.2.0"},
      {.name = "symlinked folder to a root-only file", .file = good, .sig = good_sig, .path = Path::SymlinkedFolder,
       .error = "cannot open the package: Not a directory"},
      {.name = "symlinked folder to a missing file", .file = good, .sig = good_sig, .path = Path::SymlinkedFolderMissing,
       .error = "cannot open the package: Not a directory"},
      {.name = "root-only folder, file there", .file = good, .sig = good_sig, .path = Path::RootFolder,
       .error = "cannot open the package: Permission denied"},
      {.name = "root-only folder, no file there", .file = good, .sig = good_sig, .path = Path::RootFolderMissing,
       .error = "cannot open the package: Permission denied"},
      {.name = "/dev/zero", .file = good, .sig = good_sig, .path = Path::DevZero, .error = "the package is not a regular file"},
      {.name = "a FIFO", .file = good, .sig = good_sig, .path = Path::Fifo, .error = "the package is not a regular file",
       .untouched = true},
      {.name = "sparse 2 GiB file", .file = good, .sig = good_sig, .path = Path::Sparse,
       .error = "the package is larger than 1073741824 bytes", .untouched = true},
      // Refused before a byte is copied into root's folder.
      {.name = "sparse 1 GiB file", .file = good, .sig = good_sig, .path = Path::SparseWithinLimit,
       .error = "the package is a sparse file (0 of its 1073741824 bytes are on disk); a package never is one"},
      // The caller's process state.
      {.name = "caller's ulimit -S -f 2048, umask 077, ignored signals", .file = big, .sig = big_sig,
       .caller_state = "ulimit -S -f 2048\numask 077\ntrap '' TERM INT QUIT HUP PIPE XFSZ\n", .exit = HelperExit::Installed},
      // A hard limit is lifted by root with CAP_SYS_RESOURCE; without it (a container) the helper
      // refuses rather than let dpkg be stopped half-way.
      {.name = "caller's ulimit -f 2048 (hard)", .file = big, .sig = big_sig, .caller_state = "ulimit -f 2048\n",
       .exit = can_raise_limits ? HelperExit::Installed : HelperExit::Refused,
       .error = can_raise_limits ? "" : "the caller's limit on file size cannot be lifted, and could stop the installation half-way",
       .untouched = !can_raise_limits},
      {.name = "caller holds a full pipe it never reads", .file = big, .sig = big_sig, .runner = Runner::FullPipe,
       .exit = HelperExit::Installed},
      {.name = "terminal's Ctrl-\\, Ctrl-C and Ctrl-Z during the install", .file = good, .sig = good_sig,
       .runner = Runner::Terminal, .exit = HelperExit::Installed},
      // Each outcome: its exit code and the program's message.
      {.name = "apt-get fails", .file = good, .sig = good_sig, .apt_fails = "E: Broken packages",
       .exit = HelperExit::InstallerFailed, .error = "apt-get failed (exit code 100); its output is in " + log},
      {.name = "package system locked", .file = good, .sig = good_sig,
       .apt_fails = "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt)",
       .exit = HelperExit::Busy, .error = "another installation holds the package system (exit code 100); try again later"},
      {.name = "valid release", .file = good, .sig = good_sig, .exit = HelperExit::Installed},
  };
  // A staging folder left by a helper that ended half-way: the next run removes it.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string stale = "update-" + std::to_string(gone) + "-AbCdEf";
  fs::create_directories(staging_ / stale);
  write_file(staging_ / stale / "tandrel-desktop_0.2.0.deb", "old");

  const fs::path root_only = dir_.path() / "root-only";
  fs::create_directory(root_only);
  ::chmod(root_only.c_str(), 0700);
  std::map<std::string, std::string> messages;  // by path kind: what the caller is told
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {apt_log_, apt_state_, apt_fail_, caller_sh_, dir_.path() / "apt-started", apt_delay_})
      fs::remove(p);
    installed(c.installed, c.removed);
    const std::string before = dpkg_state();
    fs::remove_all(user_ / "linked");
    for (const auto& e : fs::directory_iterator(user_)) fs::remove_all(e.path());
    fs::path package = user_ / "tandrel-desktop-update.deb";
    switch (c.path) {
      case Path::Regular:
        write_file(package, c.file);
        give_to_caller(package);
        break;
      case Path::SymlinkedFolder:
      case Path::SymlinkedFolderMissing:
        write_file(root_only / "secret.deb", c.file);
        fs::create_directory_symlink(root_only, user_ / "linked");
        give_to_caller(user_ / "linked");
        package = user_ / "linked" / (c.path == Path::SymlinkedFolder ? "secret.deb" : "missing.deb");
        break;
      case Path::RootFolder:
      case Path::RootFolderMissing:
        write_file(root_only / "secret.deb", c.file);
        package = root_only / (c.path == Path::RootFolder ? "secret.deb" : "missing.deb");
        break;
      case Path::DevZero:
        package = "/dev/zero";
        break;
      case Path::Fifo:
        ASSERT_EQ(::mkfifo(package.c_str(), 0600), 0);
        give_to_caller(package);
        break;
      case Path::Sparse:
      case Path::SparseWithinLimit: {
        const int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(::ftruncate(fd, c.path == Path::Sparse ? off_t{2} << 30 : off_t{1} << 30), 0);
        ::close(fd);
        give_to_caller(package);
        break;
      }
    }
    std::string state = c.caller_state;
    if (c.swap) {
      write_file(dir_.path() / "swap-with", *c.swap);
      state += "cp " + quoted(dir_.path() / "swap-with") + " \"$2\"\n";
    }
    if (!state.empty()) write_file(caller_sh_, state);
    if (!c.apt_fails.empty()) write_file(apt_fail_, c.apt_fails + "\n");
    if (c.runner == Runner::Terminal) write_file(apt_delay_, "2");
    std::optional<OpenWatch> watch;
    if (c.untouched) watch.emplace(package);

    std::string error;
    if (c.runner == Runner::Host) {
      try {
        pkexec_helper_install(installer(), {package, c.version, c.sig, dir_.path() / "install.log"});
      } catch (const UpdateError& e) {
        error = e.what();
      }
    } else {
      const int code = run_as_caller(c.runner, {pkexec_.string(), TANDREL_UPDATE_HELPER_TEST_PATH, package.string(),
                                                c.version, c.sig},
                                     dir_.path() / "apt-started");
      EXPECT_EQ(code, static_cast<int>(c.exit));
    }

    const bool apt_runs = c.exit == HelperExit::Installed || !c.apt_fails.empty();
    EXPECT_EQ(fs::exists(apt_log_), apt_runs) << error;
    if (c.exit == HelperExit::Installed) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(dpkg_state(), "ii 0.2.0");
      // apt-get got root's own copy, with options that never remove a package, keep changed
      // configuration files and bound the wait for the lock.
      EXPECT_EQ(read_file(apt_log_).rfind("install -y -q --no-remove -o Dpkg::Options::=--force-confdef -o "
                                          "Dpkg::Options::=--force-confold -o DPkg::Lock::Timeout=120 " +
                                              staging_.string() + "/update-",
                                          0),
                0u)
          << read_file(apt_log_);
      // ... and a process state of its own: no blocked or ignored signal, no file size limit,
      // umask 022, working folder /, stdin /dev/null, a session apart from the caller's.
      const std::string apt_state = read_file(apt_state_);
      // (The C library's posix_spawn leaves its own two signals, 32 and 33, ignored.)
      const size_t ign = apt_state.find("SigIgn:\t");
      ASSERT_NE(ign, std::string::npos) << apt_state;
      EXPECT_EQ(std::stoull(apt_state.substr(ign + 8, 16), nullptr, 16) & ~0x180000000ull, 0u) << apt_state;
      for (const char* part : {"SigBlk:\t0000000000000000\n", "fsize=unlimited\n",
                               "umask=0022\n", "cwd=/\n", "stdin=/dev/null\n"})
        EXPECT_NE(apt_state.find(part), std::string::npos) << part << " in\n" << apt_state;
      EXPECT_EQ(apt_state.find("session=" + std::to_string(::getsid(0)) + "\n"), std::string::npos) << apt_state;
    } else {
      EXPECT_EQ(error.rfind(message_for(c.exit), 0), 0u) << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_EQ(dpkg_state(), before) << "the installed package is unchanged";
    }
    if (c.exit == HelperExit::InstallerFailed) {
      // The installer's output stays for the user in root's log, readable by everyone.
      struct stat st {};
      ASSERT_EQ(::stat(log_file_.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_mode & 0777, 0644u);
      EXPECT_NE(read_file(log_file_).find(c.apt_fails), std::string::npos);
    }
    EXPECT_EQ(dpkg_audit(), "") << "the package system is left consistent";
    // Root's copy is removed (the stale folder goes with the first run that gets that far).
    for (const auto& name : staged()) EXPECT_EQ(name, stale) << "root's copy is removed";
    if (watch) {
      EXPECT_FALSE(watch->opened()) << "the caller's path was opened";
    }
    // The outcome is in the system log with the caller's uid.
    const auto logged = system_log();
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find(" tandrel-update-helper["), std::string::npos) << logged.back();
    const std::string outcome = c.exit == HelperExit::Installed ? "uid 65534: installed tandrel-desktop 0.2.0 (was "
                                : c.exit == HelperExit::Refused ? "uid 65534: refused (tandrel-desktop " + (c.shown.empty() ? c.version : c.shown) + "): "
                                : c.exit == HelperExit::Busy    ? "uid 65534: busy (tandrel-desktop 0.2.0): "
                                                                : "uid 65534: installer failed (tandrel-desktop 0.2.0): ";
    EXPECT_NE(logged.back().find(outcome), std::string::npos) << logged.back();
    // One line each: nothing of the caller's text breaks a line of the system log or the
    // caller's output.
    for (const auto& m : logged) EXPECT_EQ(m.find_first_of("\r\n\x1b"), std::string::npos) << m;
    EXPECT_EQ(error.find_first_of("\r\n\x1b"), std::string::npos) << error;
    EXPECT_LT(error.size(), 1000u);
    if (c.path != Path::Regular) messages[c.name] = error;
  }
  EXPECT_EQ(staged(), std::vector<std::string>{}) << "the stale staging folder is removed";
  // A path behind a link or in a folder the caller cannot read tells nothing of what is there.
  EXPECT_EQ(messages["symlinked folder to a root-only file"], messages["symlinked folder to a missing file"]);
  EXPECT_EQ(messages["root-only folder, file there"], messages["root-only folder, no file there"]);
}

// The other outcomes the helper has: a second helper while one runs, and a staging folder that
// is not root's alone.
TEST_F(UpdateHelper, BusyAndInternalFailuresHaveTheirOwnCodes) {
  const std::string good = deb("tandrel-desktop", "0.2.0");
  const std::string sig = signature(good, "tandrel-desktop 0.2.0 " + kPlatform);
  installed("0.1.0");
  const fs::path package = user_ / "tandrel-desktop-update.deb";
  write_file(package, good);
  give_to_caller(package);
  const auto install = [&] {
    try {
      pkexec_helper_install(installer(), {package, "0.2.0", sig, dir_.path() / "install.log"});
    } catch (const UpdateError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  {
    // Another helper holds the lock.
    const int lock = ::open((staging_ / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    EXPECT_EQ(install(), "the package system is busy: another update is being installed; try again later");
    ::close(lock);
  }
  ::chmod(staging_.c_str(), 0777);
  EXPECT_EQ(install(), "the update helper failed: " + staging_.string() + " is not a folder that only root can write");
  ::chmod(staging_.c_str(), 0700);
  EXPECT_FALSE(fs::exists(apt_log_));
  EXPECT_EQ(dpkg_state(), "ii 0.1.0");
  EXPECT_EQ(install(), "");
  EXPECT_EQ(dpkg_state(), "ii 0.2.0");
}

// A signal that ends the helper before apt-get has started removes its copy: root's SIGTERM
// (honoured once the step under way is done) or a crash (at once), here while the copy is being
// read by dpkg-deb.
TEST_F(UpdateHelper, ATerminatingSignalRemovesTheStagingCopy) {
  installed("0.1.0");
  const std::string good = deb("tandrel-desktop", "0.2.0");
  const fs::path package = user_ / "tandrel-desktop-update.deb";
  write_file(package, good);
  give_to_caller(package);
  const std::string sig = signature(good, "tandrel-desktop 0.2.0 " + kPlatform);
  write_file(deb_delay_, "2");
  // SIGSEGV ends the helper at once (a crash); SIGTERM at the next safe point. Both leave nothing.
  for (int sig_no : {SIGTERM, SIGSEGV}) {
    SCOPED_TRACE(sig_no);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("PKEXEC_UID", std::to_string(kCaller).c_str(), 1);
      ::setenv("TANDREL_UPDATE_HELPER_CONFIG", (dir_.path() / "helper.json").c_str(), 1);
      ::setsid();  // so that the helper itself leads no group and needs no second process
      const pid_t child = ::fork();
      if (child != 0) {
        int st = 0;
        ::waitpid(child, &st, 0);
        ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
      }
      ::execl(TANDREL_UPDATE_HELPER_TEST_PATH, TANDREL_UPDATE_HELPER_TEST_PATH, package.c_str(), "0.2.0", sig.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(97);
    }
    // Wait for the copy to appear, then signal the helper (the copy's folder names its pid).
    std::optional<long> helper;
    for (int i = 0; i < 2000 && !helper; ++i) {
      for (const auto& e : fs::directory_iterator(staging_)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("update-", 0) == 0 && !fs::is_empty(e.path())) helper = std::stol(name.substr(7));
      }
      if (!helper) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(helper) << "no staging copy seen";
    ::kill(static_cast<pid_t>(*helper), sig_no);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (sig_no == SIGTERM) {
      EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(HelperExit::Internal));
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 128 + SIGSEGV);
    }
    EXPECT_EQ(staged(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(apt_log_));
    EXPECT_EQ(dpkg_state(), "ii 0.1.0");
  }
}

// A caller's package, or its standard output and error, on a FUSE file system whose server
// never answers a read or a write (tests/support/hanging_fuse.py): the helper refuses the file
// without reading it and writes nothing there, so it ends at once and holds no lock.
TEST_F(UpdateHelper, AFileOrAnOutputOnFuseNeverHoldsTheHelper) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse on this machine: the FUSE cases cannot run";
  if (shell("/usr/bin/python3 -c 'import fusepy' 2>&1 && echo ok") != "ok\n")
    GTEST_SKIP() << "Debian's python3-fusepy is not installed (scripts/install-deps installs it)";
  installed("0.1.0");
  const std::string good = deb("tandrel-desktop", "0.2.0");
  const std::string sig = signature(good, "tandrel-desktop 0.2.0 " + kPlatform);
  const fs::path mount = user_ / "fuse";
  const fs::path ready = dir_.path() / "fuse-ready";
  const fs::path ops = dir_.path() / "fuse-ops";
  fs::create_directory(mount);
  const pid_t server = ::fork();
  if (server == 0) {
    const std::string script = std::string(TANDREL_SOURCE_DIR) + "/tests/support/hanging_fuse.py";
    ::execl("/usr/bin/python3", "python3", script.c_str(), mount.c_str(), ready.c_str(), ops.c_str(), nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Ending the server aborts whatever it still holds, so a failing case cannot hang the suite.
  struct Unmount {
    pid_t pid;
    fs::path at;
    void end() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ::umount2(at.c_str(), MNT_DETACH);
      pid = -1;
    }
    ~Unmount() { end(); }
  } unmount{server, mount};
  if (!fs::exists(ready)) GTEST_SKIP() << "the FUSE server could not mount here";
  const auto ops_seen = [&] { return fs::exists(ops) ? read_file(ops) : std::string(); };

  // 1. The package on FUSE.
  const auto t0 = std::chrono::steady_clock::now();
  std::string error;
  try {
    pkexec_helper_install(installer(), {mount / "tandrel-desktop-update.deb", "0.2.0", sig, dir_.path() / "install.log"});
  } catch (const UpdateError& e) {
    error = e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(error, "the update helper refused the release: the package is on a fuse file system, whose reads may "
                   "never end; the helper takes it only from a local disk");
  EXPECT_EQ(ops_seen(), "") << "the helper asked the FUSE server for something";

  // 2. Standard output and error on FUSE, the package on a local disk: the helper writes its
  // lines (here a refusal) to /dev/null instead, and ends.
  const fs::path package = user_ / "tandrel-desktop-update.deb";
  write_file(package, good);
  give_to_caller(package);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open((mount / "out").c_str(), O_WRONLY);
    if (out < 0) ::_exit(96);
    ::dup2(out, 1);
    ::dup2(out, 2);
    char* const env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ::execle(pkexec_.c_str(), pkexec_.c_str(), TANDREL_UPDATE_HELPER_TEST_PATH, package.c_str(), "0.2.0-rc.1",
             sig.c_str(), static_cast<char*>(nullptr), env);
    ::_exit(97);
  }
  int status = -1;
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    ADD_FAILURE() << "the helper did not end within 20 s with its output on FUSE";
    ::kill(pid, SIGKILL);
    unmount.end();
    ::waitpid(pid, &status, 0);
    return;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(HelperExit::Refused));
  EXPECT_EQ(ops_seen(), "open /out\n") << "only the caller's own open reached the FUSE server";
  // The lock is free: the next update goes through.
  EXPECT_EQ(ops_seen().find("write"), std::string::npos);
  try {
    pkexec_helper_install(installer(), {package, "0.2.0", sig, dir_.path() / "install.log"});
    error.clear();
  } catch (const UpdateError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "");
  EXPECT_EQ(dpkg_state(), "ii 0.2.0");
}

// Quit while the installer runs: it runs to its end in a session of its own, its input is not
// removed, and the package system is left consistent.
TEST_F(UpdateHelper, QuitDuringTheInstallLetsItFinish) {
  installed("0.1.0");
  const std::string good = deb("tandrel-desktop", "0.2.0", std::string(100000, 'p'));
  ReleaseServer server;
  const std::string deb_path = "/releases/download/v0.2.0/tandrel-desktop_0.2.0_all.deb";
  server.set(deb_path, {200, good, "", "application/vnd.debian.binary-package"});
  server.set_json("/latest.json", R"({"version":"0.2.0","platforms":{"linux-x86_64-deb":{"url":"https://updates.test)" +
                                      deb_path + R"(","signature":")" +
                                      signature(good, "tandrel-desktop 0.2.0 " + kPlatform) + R"("}}})");
  write_file(apt_delay_, "2");
  const fs::path exe = dir_.path() / "tandrel-desktop";
  write_file(exe, "old");
  // The host's downloads: the caller's own folder.
  const fs::path downloads = user_;
  ::chmod(downloads.c_str(), 0755);

  UpdaterConfig c;
  c.endpoint = "https://updates.test/latest.json";
  c.pubkey = trusted_.pubkey_config();
  c.current_version = "0.1.0";
  c.target = kPlatform;
  c.installer = InstallerKind::DebPackage;
  c.executable = exe;
  c.download_dir = downloads;
  c.test_transport = server.transport();
  const RootInstaller root = installer();
  c.install_package = [root](const PackageInstallRequest& request) {
    // The host runs as the caller: its download folder and file are the caller's.
    ::chown(request.package.parent_path().c_str(), kCaller, kCallerGroup);
    ::chown(request.package.c_str(), kCaller, kCallerGroup);
    pkexec_helper_install(root, request);
  };

  CommandRegistry registry;
  std::vector<fs::path> restarts;
  {
    AsyncRuntime runtime;
    register_update_commands(registry, runtime, c, [&](const fs::path& p) { restarts.push_back(p); });
    registry.invoke("install_update", Json::object(), [](CommandOutcome) {});
    for (int i = 0; i < 2000 && !fs::exists(dir_.path() / "apt-started"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(dir_.path() / "apt-started"));
    // Quit: the host gives its jobs a short grace and then ends; the installer does not.
    EXPECT_FALSE(runtime.shutdown(std::chrono::milliseconds(300)));
    EXPECT_EQ(dpkg_state(), "ii 0.1.0") << "the stand-in install is still running";
    bool input_kept = false;
    for (const auto& e : fs::directory_iterator(downloads))
      input_kept = input_kept || fs::exists(e.path() / "tandrel-desktop-update.deb");
    EXPECT_TRUE(input_kept) << "the installer's input is not removed while it runs";
  }  // the runtime's end waits for the job, which waits for the installer
  EXPECT_EQ(dpkg_state(), "ii 0.2.0");
  EXPECT_EQ(read_file(apt_state_).find("session=" + std::to_string(::getsid(0)) + "\n"), std::string::npos)
      << "the installer runs in a session of its own";
  EXPECT_TRUE(restarts.empty()) << "after Quit the new version waits for the next start";
  EXPECT_EQ(staged(), std::vector<std::string>{});
  EXPECT_EQ(dpkg_audit(), "");
}

}  // namespace
}  // namespace tandrel::update
