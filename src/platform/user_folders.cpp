// The XDG base directories (XDG Base Directory Specification).
#include "platform/user_folders.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace tandrel::platform {

namespace fs = std::filesystem;

namespace {

fs::path home() {
  const char* h = std::getenv("HOME");
  if (h && *h == '/') return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return pw->pw_dir;
  return {};
}

// $NAME when it is an absolute path (a relative one is to be ignored), else ~/<fallback>.
fs::path base(const char* name, const char* fallback) {
  const char* xdg = std::getenv(name);
  if (xdg && *xdg == '/') return xdg;
  const fs::path h = home();
  return h.empty() ? fs::path() : h / fallback;
}

}  // namespace

fs::path settings_folder() {
  const fs::path b = base("XDG_CONFIG_HOME", ".config");
  return b.empty() ? b : b / "tandrel-desktop";
}

fs::path logs_folder() {
  const fs::path b = base("XDG_STATE_HOME", ".local/state");
  return b.empty() ? b : b / "tandrel-desktop" / "logs";
}

}  // namespace tandrel::platform
