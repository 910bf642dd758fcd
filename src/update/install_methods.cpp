// The install methods of POSIX systems and the restart into the installed version.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "update/install_method.h"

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

// Returns only by throwing: a successful execv replaces the process image under the same pid,
// running no destructors.
void exec_restart(const std::filesystem::path& executable) {
  // Keep the arguments this process was started with.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // Arguments are NUL-terminated: "app\0-v\0" (7 bytes) gives [0,3) and [4,6), then start is 7 and
  // the loop ends. Two NULs in a row keep an empty argument.
  for (size_t start = 0; start < cmdline.size();) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.emplace_back(cmdline, start, end - start);
    start = end + 1;
  }
  // An unreadable cmdline reads as empty; the new program still needs an argv[0].
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  // These pointers reach into the strings of args, which must not change before execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  throw UpdateError("cannot start " + executable.string() + ": " + std::strerror(errno));
}

}  // namespace tandrel::update
