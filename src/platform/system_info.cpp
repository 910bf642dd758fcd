/*
 * Builds one line from the distribution's name, when found, and the kernel's answer.
 */
#include "platform/system_info.h"

#include <fstream>

#include <sys/utsname.h>

namespace tandrel::platform {

std::string system_description() {
  std::string out;
  // If the file can't be opened, the loop ends at once and the name is left out.
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    // Drops the first and last characters, so "Debian" in quotes becomes plain Debian.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
    out = value + "; ";
    break;
  }
  utsname u{};
  if (uname(&u) == 0) {
    out += std::string(u.sysname) + " " + u.release + " " + u.machine;
  } else {
    out += "unknown system";
  }
  return out;
}

}  // namespace tandrel::platform
