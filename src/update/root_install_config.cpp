// The update helper's compiled-in configuration: the release key (TANDREL_UPDATER_PUBKEY) and
// the platform key of this build's Debian package (TANDREL_PACKAGE_PLATFORM_KEY), both set by the
// build configuration. A file of its own, so that the helper is built from the sources it needs.
#include "core/product.h"
#include "update/root_install.h"

#ifndef TANDREL_UPDATER_PUBKEY
#error "TANDREL_UPDATER_PUBKEY must be defined by the build"
#endif
#ifndef TANDREL_PACKAGE_PLATFORM_KEY
#error "TANDREL_PACKAGE_PLATFORM_KEY must be defined by the build"
#endif

namespace tandrel::update {

RootInstallConfig root_install_config() {
  RootInstallConfig c;
  c.pubkey = TANDREL_UPDATER_PUBKEY;
  c.platform_key = TANDREL_PACKAGE_PLATFORM_KEY;
  c.package_name = kProductPackage;
  return c;
}

}  // namespace tandrel::update
