/*
 * Picks the first absolute candidate among XDG_CONFIG_HOME, HOME and the password database.
 */
#include "platform/settings_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tandrel::platform {

std::optional<std::filesystem::path> user_settings_folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "tandrel-desktop";
  const char* home = std::getenv("HOME");
  // An empty or relative HOME counts as unset, so the result can't depend on the working
  // directory.
  if (!home || *home != '/') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || *home != '/') return std::nullopt;
  return std::filesystem::path(home) / ".config" / "tandrel-desktop";
}

}  // namespace tandrel::platform
