#include "update/updater.h"

#include <atomic>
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

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

constexpr const char* kShuttingDown = "the application is shutting down";

std::atomic<bool> g_install_running{false};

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

// A file created next to the executable that is removed again unless it was installed, and at
// once when `cancel` is cancelled (the thread writing it may be slow to notice).
class StagedFile {
 public:
  StagedFile(const std::filesystem::path& executable, const Cancellation* cancel) : cancel_(cancel) {
    // Appended piece by piece: GCC 12 at -O3 misreads `"." + name + "..."` as an overlapping copy.
    std::string name = ".";
    name += executable.filename().string();
    name += ".update-XXXXXX";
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
    if (::rename(path_.c_str(), target.string().c_str()) != 0)
      throw UpdateError(os_error("cannot replace " + target.string()));
    path_.clear();
  }

 private:
  int fd_ = -1;
  std::string path_;
  const Cancellation* cancel_ = nullptr;
  Cancellation::CallbackId removal_ = 0;
};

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
    const PlatformEntry& entry = platform_entry(manifest, fall_back ? config_.fallback_target : config_.target);
    update.url = entry.url;
    update.signature = entry.signature;
  } catch (const ManifestError& e) {
    throw UpdateError(e.what());
  }
  return update;
}

std::filesystem::path Updater::download_and_install(const Update& update) const {
  const std::filesystem::path executable = std::filesystem::absolute(
      config_.executable.empty() ? current_executable() : config_.executable);

  // Read the signature before fetching anything: a release without a readable one is refused.
  MinisignSignature signature;
  try {
    signature = parse_signature_base64(update.signature);
  } catch (const SignatureError& e) {
    throw UpdateError(e.what());
  }

  if (config_.installer != InstallerKind::ReplaceExecutable) {
    install_package_release(update.url, fetch_options(config_, config_.max_download_bytes, "", cancel_), key_,
                            signature, config_.download_dir, config_.install_package, cancel_);
    return executable;
  }

  struct stat st {};
  if (::stat(executable.string().c_str(), &st) != 0) throw UpdateError(os_error("cannot read " + executable.string()));
  if (!S_ISREG(st.st_mode)) throw UpdateError(executable.string() + " is not a regular file");

  StagedFile staged(executable, cancel_);
  fetch_verified(update.url, fetch_options(config_, config_.max_download_bytes, "", cancel_), key_, signature,
                 staged.fd());
  if (cancel_ && cancel_->cancelled()) throw UpdateError(kShuttingDown);

  if (::fchmod(staged.fd(), st.st_mode & 07777) != 0)
    throw UpdateError(os_error("cannot set the permissions of the download"));
  staged.close_file();
  staged.install_as(executable);

  // Make the rename durable; failing here does not undo the install.
  const int dir = ::open(executable.parent_path().string().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return executable;
}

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
