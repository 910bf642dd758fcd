// Updates for a package-managed install. A program under /usr belongs to the system's package
// manager and cannot (and must not) replace its own file: it downloads the release's signed
// Debian package, verifies the signature, and hands the verified file to the package installer
// (pkexec apt-get install), which asks the user for permission.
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

// Installs a verified package file. Throws UpdateError with a text for the user when the
// installation is refused or fails; the installed program is unchanged then.
using PackageInstallFn = std::function<void(const std::filesystem::path& package)>;

// The system's installer: `pkexec apt-get install -y FILE`, waited for.
void pkexec_apt_install(const std::filesystem::path& package);

// The installer this system hands a verified release to (pkexec_apt_install; on Windows the
// setup program started in its update mode).
PackageInstallFn default_package_installer();

// Downloads `url` into a private folder under `download_dir` (the system's temporary folder when
// empty), verifies `signature` over the bytes on disk, and only then calls `install`. The
// download is removed afterwards in every case, and at once when `cancel` is cancelled; once it
// is, the installer is not started any more. Throws UpdateError.
void install_package_release(const std::string& url, const FetchOptions& fetch, const MinisignPublicKey& key,
                             const MinisignSignature& signature, const std::filesystem::path& download_dir,
                             const PackageInstallFn& install, const Cancellation* cancel = nullptr);

}  // namespace tandrel::update
