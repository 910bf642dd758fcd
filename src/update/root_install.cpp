#include "update/root_install.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/product.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/updater.h"
#include "update/verified_download.h"
#include "update/version.h"

namespace tandrel::update {

namespace fs = std::filesystem;

namespace {

std::string os_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

constexpr const char* kStagingPrefix = "update-";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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

// Runs `argv` (argv[0] an absolute path) and waits for it. With `capture`, its standard output
// comes back (up to 64 KiB); otherwise it shares this process's output. Standard input is empty.
RunResult run(const std::vector<std::string>& args, bool capture) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2] = {-1, -1};
  if (capture && ::pipe2(out, O_CLOEXEC) != 0) throw UpdateError(os_error("cannot run " + args[0], errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), kChildEnvironment);
  posix_spawn_file_actions_destroy(&actions);
  if (capture) ::close(out[1]);
  if (started != 0) {
    if (capture) ::close(out[0]);
    throw UpdateError(os_error("cannot run " + args[0], started));
  }
  RunResult result;
  if (capture) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n > 0) {
        if (result.output.size() < 65536) result.output.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(out[0]);
  }
  while (::waitpid(pid, &result.status, 0) < 0) {
    if (errno != EINTR) throw UpdateError(os_error("lost " + args[0], errno));
  }
  return result;
}

bool succeeded(const RunResult& r) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0; }

bool process_exists(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The staging root: created when missing, and then it must be a folder that only root can
// write (owned by root, no write bit for group or others), or nothing is staged there.
void prepare_staging_root(const fs::path& root) {
  // Made with their modes whatever the umask; the checks below catch folders made otherwise.
  ::mkdir(root.parent_path().c_str(), 0755);
  ::mkdir(root.c_str(), 0700);
  // The folder and the one holding it: nobody but root may rename or replace either.
  for (const fs::path& folder : {root.parent_path(), root}) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) throw UpdateError(os_error("cannot create " + root.string(), errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0)
      throw UpdateError(folder.string() + " is not a folder that only root can write");
  }
}

// Removes staging folders left by helpers that ended without cleaning up.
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

// A staging folder of this run, removed with everything in it on destruction.
class StagingFolder {
 public:
  explicit StagingFolder(const fs::path& root) {
    std::string pattern = (root / (kStagingPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw UpdateError(os_error("cannot create a folder in " + root.string(), errno));
    path_ = pattern;
  }
  ~StagingFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Copies the user's file into `to` (created, mode 0600) and leaves `to` open for reading.
int copy_in(const fs::path& from, const fs::path& to, std::uint64_t max_bytes) {
  // O_NOFOLLOW: the user's path may not lead root elsewhere; O_NONBLOCK: a FIFO cannot hold
  // the helper, and is refused below.
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) throw UpdateError(os_error("cannot open the package " + from.string(), errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw UpdateError("the package " + from.string() + " is not a regular file");
  const int out = ::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) throw UpdateError(os_error("cannot create " + to.string(), errno));
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(out);
      throw UpdateError(os_error("cannot read the package", error));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > max_bytes) {
      ::close(out);
      throw UpdateError("the package is larger than " + std::to_string(max_bytes) + " bytes");
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(out);
        throw UpdateError(os_error("cannot copy the package", error));
      }
      done += w;
    }
  }
  if (::fsync(out) != 0) {
    const int error = errno;
    ::close(out);
    throw UpdateError(os_error("cannot copy the package", error));
  }
  return out;
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace

void root_install(const RootInstallConfig& config, const fs::path& package, const std::string& version,
                  const std::string& signature_base64) {
  if (::geteuid() != 0) throw UpdateError("the update helper must run as root (through pkexec)");
  if (!package.is_absolute()) throw UpdateError("the package must be given by absolute path");
  // A semantic version has no blank, quote or shell character: it is safe in a trusted comment
  // and as an argument.
  if (!parse_semver(version) || version.front() == 'v') throw UpdateError("not a release version: " + version);

  MinisignPublicKey key;
  MinisignSignature signature;
  try {
    key = parse_public_key_config(config.pubkey);
    signature = parse_signature_base64(signature_base64);
  } catch (const SignatureError& e) {
    throw UpdateError(e.what());
  }
  check_release_binding(signature, version, config.platform_key);

  prepare_staging_root(config.staging_root);
  remove_stale_staging(config.staging_root);
  StagingFolder staging(config.staging_root);
  const fs::path copy = staging.path() / (config.package_name + "_" + version + ".deb");

  // 1-2. Copy, then verify the copy: from here on only root's file is read.
  {
    Fd fd(copy_in(package, copy, config.max_package_bytes));
    verify_release_file(fd.get(), key, signature, version, config.platform_key);
  }

  // 3. The package says what it is.
  const RunResult fields = run({config.dpkg_deb.string(), "--show", "--showformat=${Package}\\n${Version}\\n",
                                copy.string()},
                               true);
  if (!succeeded(fields)) throw UpdateError("the file is not a Debian package");
  const size_t newline = fields.output.find('\n');
  const std::string name = trim(fields.output.substr(0, newline));
  const std::string package_version = newline == std::string::npos ? "" : trim(fields.output.substr(newline + 1));
  if (name != config.package_name)
    throw UpdateError("the package is \"" + name + "\", not " + config.package_name);
  if (package_version != version)
    throw UpdateError("the package has version " + package_version + ", not the offered " + version);
  const RunResult installed =
      run({config.dpkg_query.string(), "--show", "--showformat=${Version}", config.package_name}, true);
  const std::string installed_version = trim(installed.output);
  if (!succeeded(installed) || installed_version.empty())
    throw UpdateError(config.package_name + " is not installed; the helper only updates it");
  if (!succeeded(run({config.dpkg.string(), "--compare-versions", version, "gt", installed_version}, false)))
    throw UpdateError("version " + version + " is not newer than the installed " + installed_version);

  // 4. Install that copy.
  const RunResult result = run({config.apt_get.string(), "install", "-y", "-q", copy.string()}, false);
  if (!succeeded(result))
    throw UpdateError("apt-get failed" + (WIFEXITED(result.status)
                                              ? " (exit code " + std::to_string(WEXITSTATUS(result.status)) + ")"
                                              : std::string(" (ended by a signal)")));
}

}  // namespace tandrel::update
