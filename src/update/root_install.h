// The root side of a package update: what tandrel-update-helper does once pkexec has started it
// as root. Everything it is given (the package's path, the version, the signature) comes from
// the user's side and is checked here before anything is installed:
//   1. the package is copied, by an open that follows no symbolic link, into a fresh folder that
//      only root can write;
//   2. the copy's minisign signature is verified with the key compiled into the helper, and its
//      trusted comment must name this product, the version offered and this platform's package;
//   3. the copy's own control data must name the package tandrel-desktop and that same version,
//      and that version must be newer than the installed one (no downgrade, no reinstall);
//   4. apt-get installs that copy, which is then removed.
// The user's file is read exactly once (by the copy); root never reads it again after its check.
#pragma once

#include <filesystem>
#include <string>

namespace tandrel::update {

struct RootInstallConfig {
  std::string pubkey;        // base64 of the minisign public key file releases are signed with
  std::string platform_key;  // "linux-x86_64-deb"
  std::string package_name;  // "tandrel-desktop"
  std::filesystem::path staging_root = "/var/cache/tandrel-desktop/updates";
  std::filesystem::path apt_get = "/usr/bin/apt-get";
  std::filesystem::path dpkg_deb = "/usr/bin/dpkg-deb";
  std::filesystem::path dpkg = "/usr/bin/dpkg";
  std::filesystem::path dpkg_query = "/usr/bin/dpkg-query";
  std::uint64_t max_package_bytes = std::uint64_t{1} << 30;
};

// The helper's compiled-in configuration.
RootInstallConfig root_install_config();

// Installs the package at `package` as described above; throws UpdateError with the reason when
// any check fails or the installation does. The installer's own output goes to this process's
// standard output and error.
void root_install(const RootInstallConfig& config, const std::filesystem::path& package,
                  const std::string& version, const std::string& signature_base64);

}  // namespace tandrel::update
