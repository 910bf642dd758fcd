// The application updater: asks the update endpoint for the release manifest, decides whether it
// offers a newer version, downloads that release's file for this platform, checks its minisign
// signature over the bytes on disk and installs it the way this program is installed (see
// install_method.h): in place of the running executable, as a signed .deb handed to the package
// installer (a package-managed program under /usr), or as the signed setup program (Windows).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/cancellation.h"
#include "core/command_registry.h"
#include "update/minisign.h"
#include "update/package_install.h"
#include "update/update_error.h"

namespace tandrel::update {

struct UpdaterConfig {
  std::string endpoint;         // HTTPS address of the release manifest
  std::string pubkey;           // base64 of a minisign public key file
  std::string current_version;  // the running version
  std::string target;           // platform key looked up in the manifest
  std::string fallback_target;  // looked up when the manifest has no `target` entry (if set)
  // The file that an install replaces; empty for the running executable.
  std::filesystem::path executable;
  std::uint64_t max_manifest_bytes = 1024 * 1024;
  std::uint64_t max_download_bytes = std::uint64_t{1} << 30;
  long connect_timeout_ms = 30000;
  long stall_seconds = 60;
  // How a release is installed. For DebPackage the manifest's entry is a signed .deb that is
  // downloaded into `download_dir` (empty: the system's temporary folder), verified and handed
  // to `install_package`; the program at `executable` is replaced by the package manager.
  InstallerKind installer = InstallerKind::ReplaceExecutable;
  PackageInstallFn install_package;
  std::filesystem::path download_dir;
  // Test hook, see FetchOptions::transport. Never set in the shipped application.
  std::function<std::string(const std::string&)> test_transport;

  // The compiled-in deployment values: endpoint and key from the build configuration, the
  // product version, the running executable, and from where it runs its installer kind and
  // platform key (a program under /usr installs the "linux-x86_64-deb" entry's package).
  static UpdaterConfig compiled_in();
};

// What check_for_update answers.
struct UpdateInfo {
  bool available = false;
  std::string current_version;
  std::string latest_version;
  std::string body;
  std::string date;

  Json to_json() const;
};

// A newer release found by a check.
struct Update {
  std::string current_version;
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
  std::string platform_key;  // the manifest entry taken (the target, or the fallback one)
};

// What an install left: the program to start, and the previous version kept beside it (empty
// for a package, whose previous version the package manager has replaced).
struct Installed {
  std::filesystem::path executable;
  std::filesystem::path previous;
  // What the install holds ready for the restart (Windows: the setup program, started and
  // waiting). Dropped without a restart having taken it, it is undone (the setup program ends
  // without having run).
  std::shared_ptr<void> held;
};

// Puts the kept previous version back in place of a new one that could not be started.
// Throws UpdateError.
void restore_previous(const Installed& installed);

// Removes what earlier hosts of this user left behind after a crash or a Quit: downloads staged
// beside `executable`, previous versions kept there, and the private download folders of packages
// and setup programs in `download_dir` (the system's temporary folder when empty), each named
// after a process that no longer exists (or after this one, whose earlier program image it was).
// A folder whose installer is still running is kept. Run once at start, before any install.
void remove_stale_update_files(const std::filesystem::path& executable,
                               const std::filesystem::path& download_dir = {});

class Updater {
 public:
  // Validates the configuration (HTTPS endpoint, decodable public key); throws UpdateError.
  // With `cancel`, its cancellation aborts a check or a download at once (UpdateError), removes
  // a staged download and keeps an install from replacing the executable.
  explicit Updater(UpdaterConfig config, const Cancellation* cancel = nullptr);

  // Fetches and reads the manifest. nullopt when it offers nothing newer than the running
  // version; throws UpdateError when the endpoint cannot be read, the manifest is malformed, or
  // a newer release has no usable entry for this platform.
  std::optional<Update> check() const;

  // Downloads the release, verifies its signature (which must name this release's version and
  // platform key) and installs it by the way install_method() gives for the configured kind:
  // renamed over the executable, keeping the previous program under a second name; a .deb
  // handed to the package installer; a setup program made ready to run once this program has
  // quit. Nothing is replaced when any step fails (throws UpdateError). A
  // release with a legacy "Ed" signature is refused above kMaxLegacySignedBytes (that form
  // cannot be checked without holding the whole file).
  Installed download_and_install(const Update& update) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
  MinisignPublicKey key_;
  const Cancellation* cancel_ = nullptr;
};

// One install at a time in this process: each stages a download of up to max_download_bytes
// beside the executable. Held from the start of an install until its restart.
class InstallSlot {
 public:
  // False when another install holds the slot.
  bool taken() const { return taken_; }
  InstallSlot();
  ~InstallSlot();
  InstallSlot(const InstallSlot&) = delete;
  InstallSlot& operator=(const InstallSlot&) = delete;

 private:
  bool taken_ = false;
};

// The path of the running executable. Throws UpdateError.
std::filesystem::path current_executable();

// Starts the installed version in place of this process. POSIX: replaces this process with
// `executable` by exec, keeping the command-line arguments; returns only by throwing UpdateError.
// Windows: hands the setup program the install holds ready to the window shell's quit for update
// (quit_for_update.h) and returns; the shell quits and lets it run, and the setup program starts
// the new version. Throws UpdateError when no shell can quit for it.
void exec_restart(const std::filesystem::path& executable);

// Starts the new version. The real one never returns; one that returns (a test's) ends the call
// without an answer, and one that throws rejects it.
using RestartFn = std::function<void(const std::filesystem::path& executable)>;

}  // namespace tandrel::update
