// A package-managed program: the release's signed .deb is fetched and verified in a private
// folder and handed to the configured package installer (package_install.h); the package manager
// replaces the program's file, and no previous version is kept beside it.
#include "update/install_method.h"

namespace tandrel::update {

namespace {

class DebPackage final : public InstallMethod {
 public:
  Installed install(const ReleaseToInstall& r) const override {
    install_package_release(r.update.url, r.fetch, r.key, r.update.signature, r.update.version, r.platform_key,
                            r.config.download_dir, r.config.install_package, r.cancel);
    return {r.executable, {}, nullptr};
  }
};

}  // namespace

const InstallMethod& deb_package_method() {
  static const DebPackage method;
  return method;
}

}  // namespace tandrel::update
