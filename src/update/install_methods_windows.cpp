// The install method of Windows: every release is the setup program.
#include "update/install_method.h"

namespace tandrel::update {

const InstallMethod& install_method(InstallerKind kind) {
  if (kind != InstallerKind::WindowsInstaller) throw UpdateError("this program is updated by its setup program only");
  return windows_setup_method();
}

InstallerKind installer_kind_for(const std::filesystem::path&) { return InstallerKind::WindowsInstaller; }

std::string platform_key_for(const std::string& platform, InstallerKind kind) {
  return kind == InstallerKind::WindowsInstaller ? platform + "-nsis" : platform;
}

// No package installer: the setup program is started by its own install method.
PackageInstallFn default_package_installer() { return {}; }

}  // namespace tandrel::update
