/*
 * Compares the release manifest with the running version, hands a newer release to the install
 * method for this kind of installation, and clears leftovers of ended processes. The Updater
 * constructor validates the configuration and decodes the key, which the later calls rely on.
 * check() turns the manifest into an Update, whose signature and platform key
 * download_and_install() needs. The resulting Installed is what restore_previous() uses to undo a
 * replacement. InstallSlot guards installs through one process-wide flag, which the caller must
 * take because Updater does not look at it.
 */
#include "update/updater.h"

#include <atomic>
#include <fstream>

#include "platform/files.h"
#include "platform/process.h"
#include "update/https_fetch.h"
#include "update/install_method.h"
#include "update/manifest.h"

namespace tandrel::update {

namespace {

std::atomic<bool> g_install_running{false};

// The pid in "PREFIX<pid>[-...]", or -1.
long pid_after(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return -1;
  long pid = 0;
  size_t i = prefix.size();
  if (i >= name.size()) return -1;
  for (; i < name.size() && name[i] != '-'; ++i) {
    // The bound is tested before the multiplication, so the largest result is 1000000009, which
    // still fits a 32-bit long. With prefix "P", "P123-7" gives 123, while "P12x" and a bare "P"
    // give -1.
    if (name[i] < '0' || name[i] > '9' || pid > 100000000) return -1;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// An entry left by a process that has ended, or by this process's previous program image (the
// pid survives a restart into the new version).
bool left_behind(long pid) {
  // Counting our own pid as ended means that a cleanup during an install would also match that
  // install's files.
  return pid > 0 && (pid == platform::current_process_id() || !platform::process_exists(pid));
}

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

}  // namespace

std::string staged_prefix(const std::filesystem::path& executable, const char* marker) {
  // Appended piece by piece: GCC 12 at -O3 misreads `"." + name + "..."` as an overlapping copy.
  std::string name = ".";
  // Only the file name goes in: "/opt/app" with marker ".m-" gives ".app.m-".
  name += executable.filename().string();
  name += marker;
  return name;
}

Json UpdateInfo::to_json() const {
  Json j = Json::object();
  j["available"] = available;
  j["current_version"] = current_version;
  j["latest_version"] = latest_version;
  j["body"] = body;
  j["date"] = date;
  return j;
}

// exchange() sets the flag and returns its old value in one step, so of two racing slots exactly
// one sees false and becomes the holder.
InstallSlot::InstallSlot() : taken_(!g_install_running.exchange(true)) {}

InstallSlot::~InstallSlot() {
  // A slot that lost must leave the flag alone, or its destruction would let a third install in
  // beside the running one.
  if (taken_) g_install_running.store(false);
}

Updater::Updater(UpdaterConfig config, const Cancellation* cancel)
    : config_(std::move(config)), cancel_(cancel) {
  if (config_.endpoint.empty()) throw UpdateError("no update endpoint is configured");
  if (!is_https_url(config_.endpoint))
    throw UpdateError("the update endpoint is not an HTTPS address: " + config_.endpoint);
  // check() dereferences the parse result of this same string without testing it, so a bad version
  // has to stop here.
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
  // Equal and older versions both end here: running 2.3.0, a manifest with 2.3.0 or 2.2.9 offers
  // nothing. The platform entry is looked up only afterwards, so its absence is no error unless
  // the release is newer.
  if (compare_semver(manifest.version, current) <= 0) return std::nullopt;

  Update update;
  update.current_version = config_.current_version;
  update.version = manifest.version_text;
  update.notes = manifest.notes;
  update.date = manifest.date;
  try {
    // Only a missing target key selects the fallback; an entry that is present but unusable does
    // not.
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
  std::filesystem::path executable = config_.executable.empty() ? current_executable() : config_.executable;
  // A relative path would depend on the working folder, and a bare file name has an empty
  // parent_path().
  executable = std::filesystem::absolute(executable);
  // The signature is bound to the platform key whose entry was taken (on Windows possibly the
  // fallback one).
  const std::string& platform_key = update.platform_key.empty() ? config_.target : update.platform_key;
  const FetchOptions fetch = fetch_options(config_, config_.max_download_bytes, "", cancel_);
  return install_method(config_.installer)
      .install({update, platform_key, executable, config_, fetch, key_, cancel_});
}

void restore_previous(const Installed& installed) {
  if (installed.previous.empty()) throw UpdateError("no previous version was kept");
  if (const std::error_code ec = platform::replace_file(installed.previous, installed.executable))
    throw UpdateError("cannot put the previous version back at " + installed.executable.string() + ": " +
                      ec.message());
  platform::flush_folder(installed.executable.parent_path());
}

void remove_stale_update_files(const std::filesystem::path& executable, const std::filesystem::path& download_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Beside the program: staged downloads and kept previous versions.
  if (!executable.empty()) {
    const std::string staged = staged_prefix(executable, kStagedMarker);
    const std::string previous = staged_prefix(executable, kPreviousMarker);
    // The error_code overloads keep an unreadable folder from throwing; the scan just ends early.
    for (fs::directory_iterator it(executable.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      long pid = pid_after(name, staged);
      if (pid < 0) pid = pid_after(name, previous);
      // Kept apart from ec, so a failure on one entry does not end the loop.
      std::error_code type_error;
      // is_regular_file() follows symbolic links, hence the separate is_symlink() test.
      if (pid < 0 || !it->is_regular_file(type_error) || it->is_symlink(type_error) ||
          !platform::owned_by_current_user(it->path()))
        continue;
      if (left_behind(pid)) fs::remove(it->path(), type_error);
    }
  }
  // Private download folders of package updates and setup programs.
  ec.clear();
  const fs::path downloads = download_dir.empty() ? fs::temp_directory_path(ec) : download_dir;
  // ec was cleared above because, with a given download_dir, an error from the first scan would
  // still be set and skip this one.
  if (ec) return;
  for (fs::directory_iterator it(downloads, ec), end; !ec && it != end; it.increment(ec)) {
    const long pid = pid_after(it->path().filename().string(), kDownloadFolderPrefix);
    std::error_code type_error;
    if (pid < 0 || it->is_symlink(type_error) || !it->is_directory(type_error) ||
        !platform::owned_by_current_user(it->path()))
      continue;
    if (!left_behind(pid)) continue;
    // An installer started from it may outlive its host (it runs to its end): its input stays.
    long installer = -1;
    std::ifstream note(it->path() / kInstallerPidFile);
    // A missing or unreadable pid note fails the extraction, and the folder is then treated as
    // abandoned.
    if (note >> installer && installer > 0 && platform::process_exists(installer)) continue;
    // Windows can refuse to delete a file that is still open, so the note is closed before its
    // folder goes.
    note.close();
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

std::filesystem::path current_executable() {
  try {
    return platform::running_executable();
  } catch (const std::runtime_error& e) {
    throw UpdateError(e.what());
  }
}

}  // namespace tandrel::update
