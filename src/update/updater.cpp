#include "update/updater.h"

#include <atomic>
#include <limits>
#include <signal.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update/https_fetch.h"
#include "update/manifest.h"
#include "update/verified_download.h"
#if defined(_WIN32)
#include "update/install_windows.h"
#endif

namespace tandrel::update {

namespace {

[[maybe_unused]] std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

constexpr const char* kShuttingDown = "the application is shutting down";

std::atomic<bool> g_install_running{false};

#if !defined(_WIN32)
// Replacing the program file in place, and the files that leaves beside it, are POSIX matters:
// on Windows the setup program replaces the files once this process has ended.
constexpr const char* kStagedMarker = ".update-";
constexpr const char* kPreviousMarker = ".previous-";

// ".NAME" + marker, for the files an install keeps beside the program.
std::string staged_prefix(const std::filesystem::path& executable, const char* marker) {
  // Appended piece by piece: GCC 12 at -O3 misreads `"." + name + "..."` as an overlapping copy.
  std::string name = ".";
  name += executable.filename().string();
  name += marker;
  return name;
}

std::filesystem::path previous_copy_path(const std::filesystem::path& executable) {
  return executable.parent_path() / (staged_prefix(executable, kPreviousMarker) + std::to_string(::getpid()));
}

// Makes a rename in `folder` durable; failing here does not undo it.
void sync_folder(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Whether process `pid` still exists (a pid that cannot be signalled for lack of permission
// exists too).
bool process_exists(long pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The pid in "PREFIX<pid>[-...]", or -1.
long pid_after(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return -1;
  long pid = 0;
  size_t i = prefix.size();
  if (i >= name.size()) return -1;
  for (; i < name.size() && name[i] != '-'; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 100000000) return -1;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// An entry left by a process that has ended, or by this process's previous program image (the
// pid survives a restart into the new version).
bool left_behind(long pid) { return pid > 0 && (pid == ::getpid() || !process_exists(pid)); }
#endif

FetchOptions fetch_options(const UpdaterConfig& c, std::uint64_t max_bytes, std::string accept,
                           const Cancellation* cancel) {
  FetchOptions o;
  o.cancel = cancel;
  o.max_bytes = max_bytes;
  o.connect_timeout_ms = c.connect_timeout_ms;
  o.stall_seconds = c.stall_seconds;
  o.accept = std::move(accept);
  o.transport = c.test_transport;
  return o;
}

#if !defined(_WIN32)
// A file created next to the executable that is removed again unless it was installed, and at
// once when `cancel` is cancelled (the thread writing it may be slow to notice).
class StagedFile {
 public:
  StagedFile(const std::filesystem::path& executable, const char* marker, const Cancellation* cancel)
      : cancel_(cancel) {
    // ".NAME.update-PID-XXXXXX": the pid tells a file in use from one left by a host that ended.
    std::string name = staged_prefix(executable, marker);
    name += std::to_string(::getpid());
    name += "-XXXXXX";
    std::string pattern = (executable.parent_path() / name).string();
    fd_ = ::mkstemp(pattern.data());  // mode 0600: not executable before it is verified
    if (fd_ < 0) throw UpdateError(os_error("cannot create a file next to " + executable.string()));
    path_ = pattern;
    if (cancel_) removal_ = cancel_->on_cancel([path = path_] { ::unlink(path.c_str()); });
  }
  ~StagedFile() {
    if (cancel_) cancel_->forget(removal_);
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  void close_file() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw UpdateError(os_error("cannot write the download"));
  }

  // Renames the file over `target`; from then on the path belongs to the installed executable.
  // Refused once cancellation has begun.
  void install_as(const std::filesystem::path& target) {
    if (cancel_) {
      if (cancel_->cancelled()) throw UpdateError(kShuttingDown);
      cancel_->forget(removal_);
      removal_ = 0;
    }
    if (::rename(path_.c_str(), target.c_str()) != 0)
      throw UpdateError(os_error("cannot replace " + target.string()));
    path_.clear();
  }

 private:
  int fd_ = -1;
  std::string path_;
  const Cancellation* cancel_ = nullptr;
  Cancellation::CallbackId removal_ = 0;
};
#endif

}  // namespace

Json UpdateInfo::to_json() const {
  Json j = Json::object();
  j["available"] = available;
  j["current_version"] = current_version;
  j["latest_version"] = latest_version;
  j["body"] = body;
  j["date"] = date;
  return j;
}

InstallSlot::InstallSlot() : taken_(!g_install_running.exchange(true)) {}

InstallSlot::~InstallSlot() {
  if (taken_) g_install_running.store(false);
}

Updater::Updater(UpdaterConfig config, const Cancellation* cancel)
    : config_(std::move(config)), cancel_(cancel) {
  if (config_.endpoint.empty()) throw UpdateError("no update endpoint is configured");
  if (!is_https_url(config_.endpoint))
    throw UpdateError("the update endpoint is not an HTTPS address: " + config_.endpoint);
  if (!parse_semver(config_.current_version))
    throw UpdateError("the running version \"" + config_.current_version +
                      "\" is not a semantic version");
  try {
    key_ = parse_public_key_config(config_.pubkey);
  } catch (const SignatureError& e) {
    throw UpdateError(e.what());
  }
}

std::optional<Update> Updater::check() const {
  Manifest manifest;
  try {
    const std::string text = https_get_text(
        config_.endpoint,
        fetch_options(config_, config_.max_manifest_bytes, "application/json", cancel_));
    manifest = parse_manifest(text);
  } catch (const std::runtime_error& e) {
    throw UpdateError(e.what());
  }

  const SemVer current = *parse_semver(config_.current_version);
  if (compare_semver(manifest.version, current) <= 0) return std::nullopt;

  Update update;
  update.current_version = config_.current_version;
  update.version = manifest.version_text;
  update.notes = manifest.notes;
  update.date = manifest.date;
  try {
    const bool fall_back = !config_.fallback_target.empty() && !manifest.platforms.contains(config_.target);
    update.platform_key = fall_back ? config_.fallback_target : config_.target;
    const PlatformEntry& entry = platform_entry(manifest, update.platform_key);
    update.url = entry.url;
    update.signature = entry.signature;
  } catch (const ManifestError& e) {
    throw UpdateError(e.what());
  }
  return update;
}

Installed Updater::download_and_install(const Update& update) const {
  const std::filesystem::path executable = std::filesystem::absolute(
      config_.executable.empty() ? current_executable() : config_.executable);

  // The signature is bound to the platform key whose entry was taken (on Windows possibly the
  // fallback one).
  const std::string& platform_key = update.platform_key.empty() ? config_.target : update.platform_key;
  if (config_.installer != InstallerKind::ReplaceExecutable) {
    install_package_release(update.url, fetch_options(config_, config_.max_download_bytes, "", cancel_), key_,
                            update.signature, update.version, platform_key, config_.download_dir,
                            config_.install_package, cancel_);
    return {executable, {}};
  }

#if defined(_WIN32)
  throw UpdateError("this program is updated by its setup program only");
#else

  // Read the signature before fetching anything: a release without a readable one is refused.
  const MinisignSignature signature = release_signature(update.signature);

  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0) throw UpdateError(os_error("cannot read " + executable.string()));
  if (!S_ISREG(st.st_mode)) throw UpdateError(executable.string() + " is not a regular file");

  StagedFile staged(executable, kStagedMarker, cancel_);
  fetch_verified(update.url, fetch_options(config_, config_.max_download_bytes, "", cancel_), key_, signature,
                 update.version, platform_key, staged.fd());
  if (cancel_ && cancel_->cancelled()) throw UpdateError(kShuttingDown);

  if (::fchmod(staged.fd(), st.st_mode & 07777) != 0)
    throw UpdateError(os_error("cannot set the permissions of the download"));
  staged.close_file();

  // The program as it is stays reachable under a second name until the new one has started, so
  // that a release that cannot start can be undone.
  const std::filesystem::path previous = previous_copy_path(executable);
  ::unlink(previous.c_str());
  if (::link(executable.c_str(), previous.c_str()) != 0) {
    // A file system without hard links: a copy does as well.
    std::error_code ec;
    std::filesystem::copy_file(executable, previous, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) throw UpdateError("cannot keep a copy of " + executable.string() + ": " + ec.message());
  }
  try {
    staged.install_as(executable);
  } catch (...) {
    ::unlink(previous.c_str());
    throw;
  }
  sync_folder(executable.parent_path());
  return {executable, previous};
#endif
}

#if defined(_WIN32)
void restore_previous(const Installed&) { throw UpdateError("no previous version was kept"); }

// The setup program replaces the files itself and runs from its own download folder, which stays
// for the system's temporary-file clean-up; nothing of ours is left beside the program.
void remove_stale_update_files(const std::filesystem::path&, const std::filesystem::path&) {}
#else
void restore_previous(const Installed& installed) {
  if (installed.previous.empty()) throw UpdateError("no previous version was kept");
  if (::rename(installed.previous.c_str(), installed.executable.c_str()) != 0)
    throw UpdateError(os_error("cannot put the previous version back at " + installed.executable.string()));
  sync_folder(installed.executable.parent_path());
}

void remove_stale_update_files(const std::filesystem::path& executable, const std::filesystem::path& download_dir) {
  namespace fs = std::filesystem;
  const uid_t me = ::getuid();
  std::error_code ec;
  // Beside the program: staged downloads and kept previous versions.
  if (!executable.empty()) {
    const std::string staged = staged_prefix(executable, kStagedMarker);
    const std::string previous = staged_prefix(executable, kPreviousMarker);
    for (fs::directory_iterator it(executable.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      long pid = pid_after(name, staged);
      if (pid < 0) pid = pid_after(name, previous);
      struct stat st {};
      if (pid < 0 || ::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
      if (left_behind(pid)) ::unlink(it->path().c_str());
    }
  }
  // Private download folders of package updates.
  ec.clear();
  const fs::path downloads = download_dir.empty() ? fs::temp_directory_path(ec) : download_dir;
  if (ec) return;
  for (fs::directory_iterator it(downloads, ec), end; !ec && it != end; it.increment(ec)) {
    const long pid = pid_after(it->path().filename().string(), kDownloadFolderPrefix);
    struct stat st {};
    if (pid < 0 || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    if (!left_behind(pid)) continue;
    // An installer started from it may outlive its host (it runs to its end): its input stays.
    long installer = -1;
    std::ifstream note(it->path() / kInstallerPidFile);
    if (note >> installer && installer > 0 && process_exists(installer)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}
#endif

std::filesystem::path current_executable() {
#if defined(__linux__)
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw UpdateError("cannot locate the running executable: " + ec.message());
  const std::string text = p.string();
  const std::string deleted = " (deleted)";
  if (text.size() > deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0)
    throw UpdateError("the running executable was removed: " + text);
  return p;
#elif defined(_WIN32)
  return windows_executable_path();
#else
  throw UpdateError("installing updates is not supported on this platform");
#endif
}

void exec_restart(const std::filesystem::path& executable) {
#if defined(__linux__)
  // Keep the arguments this process was started with.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t start = 0; start < cmdline.size();) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.emplace_back(cmdline, start, end - start);
    start = end + 1;
  }
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  throw UpdateError(os_error("cannot start " + executable.string()));
#elif defined(_WIN32)
  // The setup program started by the install replaces the files once this process has ended,
  // and starts the new version.
  (void)executable;
  end_for_windows_installer();
#else
  throw UpdateError("restarting is not supported on this platform: " + executable.string());
#endif
}

}  // namespace tandrel::update
