// Updates for a package-managed install. A program under /usr belongs to the system's package
// manager and cannot (and must not) replace its own file: it downloads the release's signed
// Debian package into a private folder, verifies it there, and asks the root-run update helper
// (through /usr/bin/pkexec, which asks the user for permission) to install it. The helper copies
// the package into a folder only root can write, verifies the signature and the package's name
// and version again on that copy, and installs the copy: nothing the user's processes can change
// is read by root after its own check.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/cancellation.h"
#include "update/https_fetch.h"
#include "update/minisign.h"

namespace tandrel::update {

// How a verified release reaches the disk.
enum class InstallerKind {
  ReplaceExecutable,  // a program in a writable folder: the new file is renamed over it
  DebPackage,         // a package-managed program: the release's .deb goes to the installer
  WindowsInstaller,   // Windows: the release's signed setup program runs in its update mode
};

// The kind for a program at `executable`: DebPackage in the package manager's program folders
// (/usr/bin, /usr/lib, ...; not /usr/local, which it leaves to the administrator), else
// ReplaceExecutable.
InstallerKind installer_kind_for(const std::filesystem::path& executable);

// The manifest's platform key for `kind`: `platform` itself, or with "-deb" for packages
// ("linux-x86_64-deb").
std::string platform_key_for(const std::string& platform, InstallerKind kind);

// What the installer is handed: the verified package and what it was verified as.
struct PackageInstallRequest {
  std::filesystem::path package;  // the verified .deb in the host's private folder
  std::string version;            // the release's version, as the signature names it
  std::string signature;          // base64 of the release's minisign signature file
  std::filesystem::path log;      // where the installer's output goes (in the same folder)
};

// Installs a verified package file. Throws UpdateError with a text for the user when the
// installation is refused or fails; the installed program is unchanged then.
using PackageInstallFn = std::function<void(const PackageInstallRequest& request)>;

// Where the root-run installer lives; both are run by absolute path, never looked up in PATH.
struct RootInstaller {
  std::filesystem::path pkexec = "/usr/bin/pkexec";
  std::filesystem::path helper;  // empty: the installed tandrel-update-helper
};

// The installed update helper's path (<prefix>/libexec/tandrel-desktop/tandrel-update-helper).
std::filesystem::path installed_update_helper();

// Runs `pkexec HELPER PACKAGE VERSION SIGNATURE` and waits for it. The installer runs in a
// session of its own with its output in `request.log`: once started it runs to its end whatever
// happens to this process (a Quit, a closed terminal). Throws UpdateError when it was refused or
// failed.
void pkexec_helper_install(const RootInstaller& installer, const PackageInstallRequest& request);

// The installer this system hands a verified release to (pkexec_helper_install; on Windows the
// setup program started in its update mode).
PackageInstallFn default_package_installer();

// Downloads `url` into a private folder under `download_dir` (the system's temporary folder when
// empty), verifies `signature` (bound to `version` and `platform_key`) over the bytes on disk,
// and only then calls `install`. Until the installer starts, the download is removed at once when
// `cancel` is cancelled, and the installer is not started any more; once it has started, its
// input is left alone until it ends. The folder is removed afterwards; one left behind by a host
// that ended meanwhile is removed by remove_stale_update_files at the next start. Throws
// UpdateError.
void install_package_release(const std::string& url, const FetchOptions& fetch, const MinisignPublicKey& key,
                             const std::string& signature_base64, const std::string& version,
                             const std::string& platform_key, const std::filesystem::path& download_dir,
                             const PackageInstallFn& install, const Cancellation* cancel = nullptr);

// The name prefix of the host's private download folders ("tandrel-update-PID-XXXXXX").
inline constexpr const char* kDownloadFolderPrefix = "tandrel-update-";
// In such a folder: the pid of the installer started from it.
inline constexpr const char* kInstallerPidFile = "installer.pid";

}  // namespace tandrel::update
