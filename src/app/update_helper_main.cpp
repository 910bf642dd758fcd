// tandrel-update-helper: installs a release package of Tandrel Desktop as root. The host starts
// it through pkexec (polkit action com.tandrel.desktop.update) as
//   tandrel-update-helper PACKAGE VERSION SIGNATURE
// with the path of the .deb it downloaded and verified, the release's version and the base64 of
// its minisign signature file. The helper trusts none of them: see update/root_install.h.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <signal.h>

#include "update/root_install.h"

#ifdef TANDREL_UPDATE_HELPER_TESTING
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace {
// Test build only (never installed): the key, the staging folder and stand-ins for the package
// tools come from the JSON file named by TANDREL_UPDATE_HELPER_CONFIG.
tandrel::update::RootInstallConfig test_config() {
  auto c = tandrel::update::root_install_config();
  const char* file = std::getenv("TANDREL_UPDATE_HELPER_CONFIG");
  if (!file) return c;
  std::ifstream in(file);
  const auto j = nlohmann::json::parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  c.pubkey = j.value("pubkey", c.pubkey);
  c.staging_root = j.value("staging_root", c.staging_root.string());
  c.apt_get = j.value("apt_get", c.apt_get.string());
  c.dpkg_query = j.value("dpkg_query", c.dpkg_query.string());
  return c;
}
}  // namespace
#endif

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tandrel-update-helper PACKAGE VERSION SIGNATURE\n");
    return 2;
  }
  // Once started, the installation runs to its end: a hang-up or an interrupt meant for whoever
  // started it does not stop apt-get half-way.
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  try {
#ifdef TANDREL_UPDATE_HELPER_TESTING
    const auto config = test_config();
#else
    const auto config = tandrel::update::root_install_config();
#endif
    tandrel::update::root_install(config, argv[1], argv[2], argv[3]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tandrel-update-helper: %s\n", e.what());
    return 1;
  }
}
