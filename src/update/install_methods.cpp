// The install methods of POSIX systems and the restart into the installed version.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/host_log.h"
#include "platform/exec_state.h"
#include "update/install_method.h"
#include "update/quit_for_update.h"

namespace tandrel::update {

const InstallMethod& install_method(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::ReplaceExecutable:
      return replace_executable_method();
    case InstallerKind::DebPackage:
      return deb_package_method();
    case InstallerKind::WindowsInstaller:
      // Leads to the throw below, which also catches a value outside the enumeration.
      break;
  }
  throw UpdateError("this system has no setup program to install an update with");
}

namespace {

// Replaces this process by `executable` with the arguments it was started with, from a clean
// signal state and with no descriptor but the standard three. Returns only by throwing.
void exec_now(const std::filesystem::path& executable) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::vector<std::string> args;
  for (size_t start = 0; start < cmdline.size();) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.emplace_back(cmdline, start, end - start);
    start = end + 1;
  }
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int error = 0;
  {
    const platform::ExecPreparation clean;
    ::execv(executable.c_str(), argv.data());
    error = errno;
  }
  throw UpdateError("cannot start " + executable.string() + ": " + std::strerror(error));
}

// After the program has quit for the update there is nobody left to answer: a new version that
// cannot start is undone where it can be, said on one line, and the program ends with 1.
[[noreturn]] void exec_or_end(const std::filesystem::path& executable) {
  std::string line = "tandrel-desktop: the new version could not be started (";
  try {
    exec_now(executable);
    line += "exec returned";
  } catch (const std::exception& e) {
    line += e.what();
  }
  line += ")";
  std::error_code ec;
  const Installed installed{executable, previous_copy_path(executable), nullptr};
  if (std::filesystem::is_regular_file(installed.previous, ec)) {
    try {
      restore_previous(installed);
      line += "; the previous version was put back";
    } catch (const std::exception& e) {
      line += std::string("; the previous version could not be put back: ") + e.what();
    }
  } else {
    line += "; it stays installed";
  }
  line += "; Tandrel Desktop ends now, start it again";
  hostlog::write("update", line);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void exec_restart(const std::filesystem::path& executable) {
  // Under the window shell the new version is started from the main thread once the program has
  // quit as Quit does (tray item and instance name off the bus, window closed and saved, secret
  // saves finished).
  if (quit_for_update([executable] { exec_or_end(executable); })) return;
  // Without one (tandrel-invoke): here, now; a failure is the caller's to undo.
  exec_now(executable);
}

}  // namespace tandrel::update
