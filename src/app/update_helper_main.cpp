// tandrel-update-helper: installs a release package of Tandrel Desktop as root. The host starts
// it through pkexec (polkit action com.tandrel.desktop.update) as
//   tandrel-update-helper PACKAGE VERSION SIGNATURE
// with the path of the .deb it downloaded and verified, the release's version and the base64 of
// its minisign signature file. The helper trusts none of them, nor the process state it was
// started with: see update/root_install.h. Exit codes: update::HelperExit.
#include <cstdlib>
#include <string>

#include "update/root_install.h"

#ifdef TANDREL_UPDATE_HELPER_TESTING
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace {
// Test build only (never installed): the key, the staging folder, the logs and stand-ins for the
// package tools come from the JSON file named by TANDREL_UPDATE_HELPER_CONFIG.
tandrel::update::RootInstallConfig test_config() {
  auto c = tandrel::update::root_install_config();
  const char* file = std::getenv("TANDREL_UPDATE_HELPER_CONFIG");
  if (!file) return c;
  std::ifstream in(file);
  const auto j = nlohmann::json::parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  c.pubkey = j.value("pubkey", c.pubkey);
  c.staging_root = j.value("staging_root", c.staging_root.string());
  c.log_file = j.value("log_file", c.log_file.string());
  c.syslog_socket = j.value("syslog_socket", c.syslog_socket.string());
  c.apt_get = j.value("apt_get", c.apt_get.string());
  c.dpkg_deb = j.value("dpkg_deb", c.dpkg_deb.string());
  c.dpkg_query = j.value("dpkg_query", c.dpkg_query.string());
  c.max_package_bytes = j.value("max_package_bytes", c.max_package_bytes);
  return c;
}
}  // namespace
#endif

int main(int argc, char** argv) {
  // Before anything else: nothing of the caller's process state is kept (this may fork; see
  // prepare_helper_process).
  tandrel::update::prepare_helper_process();
#ifdef TANDREL_UPDATE_HELPER_TESTING
  // The configuration is read after the reset: the environment is pkexec's, not the caller's.
  const auto config = test_config();
#else
  const auto config = tandrel::update::root_install_config();
#endif
  return static_cast<int>(tandrel::update::run_update_helper(config, argc, argv));
}
