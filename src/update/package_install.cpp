#include "update/package_install.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update/updater.h"
#include "update/verified_download.h"

extern char** environ;

namespace tandrel::update {

namespace fs = std::filesystem;

namespace {

std::string os_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// A private folder (mode 0700) with the download in it; both are removed on destruction.
class PackageDownload {
 public:
  PackageDownload(const fs::path& parent, const Cancellation* cancel) : cancel_(cancel) {
    std::error_code ec;
    const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
    if (ec) throw UpdateError("no temporary folder for the download: " + ec.message());
    std::string pattern = (base / "tandrel-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw UpdateError(os_error("cannot create a folder in " + base.string(), errno));
    dir_ = pattern;
    // The installer recognises a package file by its name.
    file_ = dir_ / "tandrel-desktop-update.deb";
    fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      const int error = errno;
      ::rmdir(dir_.c_str());
      throw UpdateError(os_error("cannot create " + file_.string(), error));
    }
    // The thread writing it may be slow to notice a shutdown: the file goes at once.
    if (cancel_) removal_ = cancel_->on_cancel([file = file_] { ::unlink(file.c_str()); });
  }
  ~PackageDownload() {
    if (cancel_) cancel_->forget(removal_);
    if (fd_ >= 0) ::close(fd_);
    ::unlink(file_.c_str());
    ::rmdir(dir_.c_str());
  }
  PackageDownload(const PackageDownload&) = delete;
  PackageDownload& operator=(const PackageDownload&) = delete;

  int fd() const { return fd_; }
  const fs::path& file() const { return file_; }

  void close_file() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw UpdateError(os_error("cannot write the download", errno));
  }

 private:
  fs::path dir_;
  fs::path file_;
  int fd_ = -1;
  const Cancellation* cancel_ = nullptr;
  Cancellation::CallbackId removal_ = 0;
};

// The last non-empty line of `text`, for an error message.
std::string last_line(const std::string& text) {
  size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  const size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

}  // namespace

InstallerKind installer_kind_for(const fs::path& executable) {
  const fs::path p = executable.lexically_normal();
  auto it = p.begin();
  if (it == p.end() || *it != "/" || ++it == p.end() || *it != "usr") return InstallerKind::ReplaceExecutable;
  // Only the package manager's program folders: a source tree built under /usr/src stays writable.
  if (++it == p.end()) return InstallerKind::ReplaceExecutable;
  for (const char* folder : {"bin", "sbin", "lib", "libexec", "games"}) {
    if (*it == folder) return InstallerKind::DebPackage;
  }
  return InstallerKind::ReplaceExecutable;
}

std::string platform_key_for(const std::string& platform, InstallerKind kind) {
  return kind == InstallerKind::DebPackage ? platform + "-deb" : platform;
}

void pkexec_apt_install(const fs::path& package) {
  const std::vector<std::string> args = {"pkexec", "/usr/bin/apt-get", "install", "-y", "-q", package.string()};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw UpdateError(os_error("cannot start the package installer", errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = 0;
  const int started = ::posix_spawnp(&pid, "pkexec", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (started != 0) {
    ::close(out[0]);
    if (started == ENOENT)
      throw UpdateError("pkexec is not installed, so the update cannot ask for permission to install");
    throw UpdateError(os_error("cannot start the package installer", started));
  }
  std::string output;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) {
      if (output.size() < 65536) output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw UpdateError(os_error("lost the package installer", errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  // pkexec answers 126 when the user dismissed the request and 127 when it was not authorised.
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127))
    throw UpdateError("the installation was not authorised");
  const std::string why = last_line(output);
  throw UpdateError("the package installer failed" +
                    (WIFEXITED(status) ? " (exit code " + std::to_string(WEXITSTATUS(status)) + ")"
                                       : std::string(" (ended by a signal)")) +
                    (why.empty() ? "" : ": " + why));
}

PackageInstallFn default_package_installer() { return pkexec_apt_install; }

void install_package_release(const std::string& url, const FetchOptions& fetch, const MinisignPublicKey& key,
                             const MinisignSignature& signature, const fs::path& download_dir,
                             const PackageInstallFn& install, const Cancellation* cancel) {
  if (!install) throw UpdateError("no package installer is configured");
  PackageDownload download(download_dir, cancel);
  fetch_verified(url, fetch, key, signature, download.fd());
  download.close_file();
  if (cancel && cancel->cancelled()) throw UpdateError("the application is shutting down");
  // The folder is ours (0700) and nobody else can swap the file between the check and the install
  // except root, who could install anything anyway.
  install(download.file());
}

}  // namespace tandrel::update
