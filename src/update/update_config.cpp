// The compiled-in updater configuration. The endpoint and the public key are deployment values
// set in the build configuration (TANDREL_UPDATER_ENDPOINT, TANDREL_UPDATER_PUBKEY).
#include "core/product.h"
#include "update/manifest.h"
#include "update/updater.h"

#ifndef TANDREL_UPDATER_ENDPOINT
#error "TANDREL_UPDATER_ENDPOINT must be defined by the build"
#endif
#ifndef TANDREL_UPDATER_PUBKEY
#error "TANDREL_UPDATER_PUBKEY must be defined by the build"
#endif

namespace tandrel::update {

UpdaterConfig UpdaterConfig::compiled_in() {
  UpdaterConfig c;
  c.endpoint = TANDREL_UPDATER_ENDPOINT;
  c.pubkey = TANDREL_UPDATER_PUBKEY;
  c.current_version = kProductVersion;
  c.target = platform_key();
  try {
    c.installer = installer_kind_for(current_executable());
  } catch (const UpdateError&) {
    // Where the program runs cannot be told: the install step reports that when it is tried.
  }
  c.target = platform_key_for(c.target, c.installer);
  // A Windows release may name its setup program under the plain platform key too.
  if (c.installer == InstallerKind::WindowsInstaller) c.fallback_target = platform_key();
  c.install_package = default_package_installer();
  return c;
}

}  // namespace tandrel::update
