// The root side of a package update: what tandrel-update-helper does once pkexec has started it
// as root. Everything it is given (the package's path, the version, the signature) comes from
// the user's side, and so does its process state (resource limits, terminal, signals, umask,
// output); none of it reaches apt-get or dpkg.
//   0. The process is set up afresh: a session of its own (no terminal's Ctrl-C, Ctrl-\ or
//      Ctrl-Z reaches it), the system's resource limits, default signal dispositions and an
//      empty mask, umask 022, working folder /, standard input /dev/null, and output to the
//      caller that never blocks (a pipe nobody reads loses the text, never holds the helper).
//   1. Before the caller's path is touched: the version must be a plain MAJOR.MINOR.PATCH; the
//      signature must be a prehashed one by the compiled-in key with a signed trusted comment
//      naming this product, version and platform; the package must be installed (dpkg state
//      "ii") in an older version, by this program's own ordering and by dpkg's.
//   2. The file is opened with the caller's rights (file-system uid and gid of PKEXEC_UID, no
//      symbolic link in any component), must be a regular file within the size limit (checked
//      before a byte is read), and is copied into a fresh folder that only root can write.
//   3. The copy's signature is verified, and its control data must name the package and version.
//   4. apt-get installs that copy (never removing another package, keeping changed configuration
//      files, waiting a bounded time for the package lock), with its output in a root-owned log
//      that is relayed to the caller; the copy is then removed, whatever ends the helper short of
//      SIGKILL.
// Refusals and installs go to the system log with the caller's uid.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "update/updater.h"

namespace tandrel::update {

// The helper's exit codes. pkexec itself answers 126 (dismissed) and 127 (not authorised, or it
// could not run the helper), which these avoid.
enum class HelperExit : int {
  Installed = 0,
  Refused = 10,          // the request failed a check: nothing was installed
  InstallerFailed = 11,  // apt-get or dpkg failed; the log names why
  Busy = 12,             // another installation holds the package system or the helper's lock
  Internal = 13,         // the helper could not do its own work (staging folder, log, a tool)
};

class RootInstallError : public UpdateError {
 public:
  RootInstallError(HelperExit exit, const std::string& what) : UpdateError(what), exit_(exit) {}
  HelperExit exit() const { return exit_; }

 private:
  HelperExit exit_;
};

struct RootInstallConfig {
  std::string pubkey;        // base64 of the minisign public key file releases are signed with
  std::string platform_key;  // "linux-x86_64-deb"
  std::string package_name;  // "tandrel-desktop"
  std::filesystem::path staging_root = "/var/cache/tandrel-desktop/updates";
  std::filesystem::path log_file = "/var/log/tandrel-desktop/update.log";
  std::filesystem::path syslog_socket = "/dev/log";
  std::filesystem::path apt_get = "/usr/bin/apt-get";
  std::filesystem::path dpkg_deb = "/usr/bin/dpkg-deb";
  std::filesystem::path dpkg = "/usr/bin/dpkg";
  std::filesystem::path dpkg_query = "/usr/bin/dpkg-query";
  std::uint64_t max_package_bytes = std::uint64_t{1} << 30;
  int lock_timeout_seconds = 120;  // apt-get's wait for the package system's lock
};

// The helper's compiled-in configuration.
RootInstallConfig root_install_config();

// Step 0. Called first thing in main(). To get a session of its own the helper may fork: the
// first process then only waits and ends with the second one's exit code (ignoring the
// terminal's signals meanwhile), so this returns in a process that leads its own session.
void prepare_helper_process();

// Steps 1 to 4 for `tandrel-update-helper PACKAGE VERSION SIGNATURE`; answers the exit code.
// Reasons go to the caller's standard error as "tandrel-update-helper: REASON" (last line).
HelperExit run_update_helper(const RootInstallConfig& config, int argc, char** argv);

}  // namespace tandrel::update
