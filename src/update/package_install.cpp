#include "update/package_install.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update/root_install.h"
#include "update/updater.h"
#include "update/verified_download.h"
#include "update/version.h"

namespace tandrel::update {

namespace fs = std::filesystem;

namespace {

std::string os_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// A private folder (mode 0700) with the download in it, named after this process so that a
// folder left by a host that has ended can be told apart from one in use. Removed on
// destruction, unless it was handed to an installer that has not ended.
class PackageDownload {
 public:
  PackageDownload(const fs::path& parent, const Cancellation* cancel) : cancel_(cancel) {
    std::error_code ec;
    const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
    if (ec) throw UpdateError("no temporary folder for the download: " + ec.message());
    std::string pattern =
        (base / (kDownloadFolderPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw UpdateError(os_error("cannot create a folder in " + base.string(), errno));
    dir_ = pattern;
    // The installer recognises a package file by its name.
    file_ = dir_ / "tandrel-desktop-update.deb";
    log_ = dir_ / "install.log";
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
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  PackageDownload(const PackageDownload&) = delete;
  PackageDownload& operator=(const PackageDownload&) = delete;

  int fd() const { return fd_; }
  const fs::path& file() const { return file_; }
  const fs::path& log() const { return log_; }

  void close_file() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw UpdateError(os_error("cannot write the download", errno));
  }

  // From here on the file is the installer's input: a shutdown no longer removes it. Throws when
  // shutdown has already begun (the file may be gone then).
  void hand_over() {
    if (!cancel_) return;
    cancel_->forget(removal_);
    removal_ = 0;
    if (cancel_->cancelled()) throw UpdateError("the application is shutting down");
  }

 private:
  fs::path dir_;
  fs::path file_;
  fs::path log_;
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

std::string read_tail(const fs::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff from = size > static_cast<std::streamoff>(limit) ? size - static_cast<std::streamoff>(limit) : 0;
  in.seekg(from);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// pkexec gets a fixed environment: it refuses some values of the user's (a LANG or SHELL it
// finds suspicious), and the helper needs none of it.
char* const kPkexecEnvironment[] = {
    const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
    const_cast<char*>("LC_ALL=C.UTF-8"),
    nullptr,
};

// The helper's reason, as its last line "tandrel-update-helper: REASON" gives it.
std::string helper_reason(const std::string& line) {
  const std::string prefix = "tandrel-update-helper: ";
  return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line;
}

// The text for the user for the installer's exit `status`; `log` holds what pkexec and the
// helper wrote.
std::string installer_failure(int status, const std::string& log) {
  const std::string why = helper_reason(last_line(log));
  const auto with = [&](const std::string& text) { return why.empty() ? text : text + ": " + why; };
  if (!WIFEXITED(status)) return "the package installer failed (ended by a signal)";
  switch (WEXITSTATUS(status)) {
    case 126:  // pkexec: the password prompt was dismissed
      return "the installation was cancelled at the password prompt";
    case 127:  // pkexec: not authorised, or it could not run the helper at all
      if (log.find("Not authorized") != std::string::npos) return "the installation was not authorised";
      if (log.find("No authentication agent found") != std::string::npos)
        return "no authentication agent is running to ask for the password, so the update cannot be installed";
      return with("pkexec could not run the update helper");
    case static_cast<int>(HelperExit::Refused):
      return with("the update helper refused the release");
    case static_cast<int>(HelperExit::InstallerFailed):
      return with("the package installer failed");
    case static_cast<int>(HelperExit::Busy):
      return with("the package system is busy");
    case static_cast<int>(HelperExit::Internal):
      return with("the update helper failed");
    default:
      return with("the package installer failed (exit code " + std::to_string(WEXITSTATUS(status)) + ")");
  }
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

fs::path installed_update_helper() {
  // The package installs under /usr, and only a program there takes the package path.
  return "/usr/libexec/tandrel-desktop/tandrel-update-helper";
}

void pkexec_helper_install(const RootInstaller& installer, const PackageInstallRequest& request) {
  const fs::path helper = installer.helper.empty() ? installed_update_helper() : installer.helper;
  if (!installer.pkexec.is_absolute() || !helper.is_absolute())
    throw UpdateError("the installer and the update helper must be given by absolute path");
  const std::vector<std::string> args = {installer.pkexec.string(), helper.string(), request.package.string(),
                                         request.version, request.signature};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The output goes to a file, never to a pipe of ours: a host that ends meanwhile must not
  // take the installer down with SIGPIPE on its next line.
  const int log = ::open(request.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (log < 0) throw UpdateError(os_error("cannot start the package installer", errno));
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log, 1);
  posix_spawn_file_actions_adddup2(&actions, log, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A session of its own: no terminal's Ctrl-C or hang-up reaches it, and nothing of this
  // process's signal set-up (a blocked or ignored signal) is passed on.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int started =
      ::posix_spawn(&pid, installer.pkexec.c_str(), &actions, &attr, argv.data(), kPkexecEnvironment);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(log);
  if (started != 0) {
    if (started == ENOENT)
      throw UpdateError("pkexec is not installed, so the update cannot ask for permission to install");
    throw UpdateError(os_error("cannot start the package installer", started));
  }
  // A host started while this installer still runs (this one having ended) keeps its folder.
  {
    std::ofstream note(request.log.parent_path() / kInstallerPidFile, std::ios::trunc);
    note << pid << "\n";
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw UpdateError(os_error("lost the package installer", errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  throw UpdateError(installer_failure(status, read_tail(request.log, 8192)));
}

PackageInstallFn default_package_installer() {
  return [](const PackageInstallRequest& request) { pkexec_helper_install({}, request); };
}

void install_package_release(const std::string& url, const FetchOptions& fetch, const MinisignPublicKey& key,
                             const std::string& signature_base64, const std::string& version,
                             const std::string& platform_key, const fs::path& download_dir,
                             const PackageInstallFn& install, const Cancellation* cancel) {
  if (!install) throw UpdateError("no package installer is configured");
  // A package is installed only as MAJOR.MINOR.PATCH: a semantic pre-release or build suffix
  // orders differently for dpkg (the helper refuses it too; this spares the download).
  if (!is_plain_release_version(version))
    throw UpdateError("version " + version + " is not a release version (MAJOR.MINOR.PATCH) and is not installed as a package");
  const MinisignSignature signature = release_signature(signature_base64);
  PackageDownload download(download_dir, cancel);
  fetch_verified(url, fetch, key, signature, version, platform_key, download.fd());
  download.close_file();
  // This check saves the user a password prompt for a bad file; the root-run installer checks
  // its own copy again, since this folder is writable by every process of the user.
  download.hand_over();
  install({download.file(), version, signature_base64, download.log()});
}

}  // namespace tandrel::update
