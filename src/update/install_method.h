// The ways a verified release is put in place, one file each, behind one interface:
//   install_replace.cpp  (POSIX)    the new executable renamed over the program's own file
//   install_deb.cpp      (POSIX)    the signed .deb handed to the root-run package installer
//   install_windows.cpp  (Windows)  the signed setup program, run once the program has quit
// Which ones a system has, and which one an install takes, is decided in one place per system:
// install_methods.cpp (POSIX) and install_methods_windows.cpp (Windows), picked by CMake.
#pragma once

#include <filesystem>
#include <string>

#include "core/cancellation.h"
#include "update/https_fetch.h"
#include "update/minisign.h"
#include "update/updater.h"

namespace tandrel::update {

// One release to install, with what every way of installing needs.
struct ReleaseToInstall {
  const Update& update;
  const std::string& platform_key;      // the key the release's signature must name
  const std::filesystem::path& executable;  // the installed program (absolute)
  const UpdaterConfig& config;
  const FetchOptions& fetch;            // for the download
  const MinisignPublicKey& key;
  const Cancellation* cancel;           // may be null
};

class InstallMethod {
 public:
  virtual ~InstallMethod() = default;
  // Fetches the release, verifies its signature over the bytes on disk and puts it in place (or
  // makes it ready to be put in place by the restart). Changes nothing the program relies on
  // when any step fails, or when `cancel` was cancelled before the last step. Throws UpdateError.
  virtual Installed install(const ReleaseToInstall& release) const = 0;
};

// The way this system installs releases of `kind`. Throws UpdateError for a kind it has none for.
const InstallMethod& install_method(InstallerKind kind);

// The methods themselves, each defined only on the systems that have it.
const InstallMethod& replace_executable_method();
const InstallMethod& deb_package_method();
const InstallMethod& windows_setup_method();

// Names of the files an install leaves beside the program: ".NAME" + marker + "PID-XXXXXX". The pid
// tells a file in use from one left by a program that has ended.
inline constexpr const char* kStagedMarker = ".update-";
inline constexpr const char* kPreviousMarker = ".previous-";
std::string staged_prefix(const std::filesystem::path& executable, const char* marker);
// Where replacing the program keeps this process's previous version until the new one has
// started (POSIX).
std::filesystem::path previous_copy_path(const std::filesystem::path& executable);

inline constexpr const char* kShuttingDown = "the application is shutting down";

}  // namespace tandrel::update
