// The XDG autostart entry (Desktop Application Autostart Specification).
#include "platform/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

namespace tandrel::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEntryName = "com.tandrel.desktop.desktop";

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; read at each call, so that a
// changed environment (tests) is followed.
fs::path config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || *home != '/') throw AutostartError("cannot find the home folder");
  return fs::path(home) / ".config";
}

fs::path entry_path() { return config_home() / "autostart" / kEntryName; }

std::string errno_text(int e) { return std::system_category().message(e); }

// The program an entry starts (its Exec key's first argument), or empty when it cannot be read.
std::string program_of_entry(const fs::path& file, bool* hidden) {
  GKeyFile* keys = g_key_file_new();
  std::string program;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (hidden) *hidden = g_key_file_get_boolean(keys, "Desktop Entry", "Hidden", nullptr) != FALSE;
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr) && argv[0]) {
      // "%%" stands for "%"; field codes (%f, %u...) never appear in the program's own name.
      std::string raw = argv[0];
      for (std::size_t i = 0; i < raw.size(); ++i) {
        program += raw[i];
        if (raw[i] == '%' && i + 1 < raw.size() && raw[i + 1] == '%') ++i;
      }
    }
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(keys);
  return program;
}

// A value of the key file's string type: the backslash is its escape character.
std::string key_file_string(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string desktop_exec_argument(const std::string& argument) {
  // Reserved characters make quoting necessary; inside the quotes ", `, $ and \ are escaped
  // with a backslash. Then the key file's own escaping doubles every backslash, and "%" is
  // written "%%" so that it is not read as a field code.
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = argument.empty();
  for (char c : argument) quote = quote || kReserved.find(c) != std::string_view::npos;
  std::string quoted;
  if (quote) quoted += '"';
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out;
}

fs::path desktop_program_in(const fs::path& folder) { return folder / "tandrel-desktop"; }

std::string autostart_location() { return entry_path().string(); }

bool autostart_enabled() {
  const fs::path file = entry_path();
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  bool hidden = false;
  program_of_entry(file, &hidden);
  return !hidden;
}

void enable_autostart(const fs::path& program) {
  const std::string path = program.string();
  if (!program.is_absolute()) throw AutostartError("the program's path is not absolute: " + path);
  // A line break cannot be written in a key file's value, and a path is never meant to hold one.
  if (path.find_first_of("\n\r") != std::string::npos) throw AutostartError("the program's path holds a line break");

  const fs::path file = entry_path();
  const fs::path dir = file.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw AutostartError("cannot create " + dir.string() + ": " + ec.message());

  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=Tandrel\n"
       << "Comment=Starts Tandrel Desktop in the tray at log-in\n"
       << "Exec=" << desktop_exec_argument(path) << ' ' << kHiddenStartOption << "\n"
       // Desktops skip an autostart entry whose TryExec program is gone: a removed package
       // leaves nothing behind that starts.
       << "TryExec=" << key_file_string(path) << "\n"
       << "Icon=com.tandrel.desktop\n"
       << "Terminal=false\n"
       << "NoDisplay=true\n"
       << "X-GNOME-Autostart-enabled=true\n";
  const std::string content = text.str();

  // Written beside the entry and renamed over it: a reader sees the old entry or the new one.
  std::string temp = (dir / ".com.tandrel.desktop.desktop.XXXXXX").string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw AutostartError("cannot write in " + dir.string() + ": " + errno_text(errno));
  bool ok = ::fchmod(fd, 0644) == 0;
  std::size_t done = 0;
  while (ok && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  const int write_errno = errno;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    const int e = ok ? errno : write_errno;
    ::unlink(temp.c_str());
    throw AutostartError("cannot write " + file.string() + ": " + errno_text(e));
  }
}

void disable_autostart() {
  const fs::path file = entry_path();
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    throw AutostartError("cannot remove " + file.string() + ": " + errno_text(errno));
  }
}

bool remove_stale_autostart() {
  try {
    const fs::path file = entry_path();
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    const std::string program = program_of_entry(file, nullptr);
    // Only an entry that names an absolute program that is gone: one we cannot read, or one the
    // user pointed at a command name, is left to the user.
    if (program.empty() || program[0] != '/') return false;
    if (::access(program.c_str(), F_OK) == 0 || errno != ENOENT) return false;
    return ::unlink(file.c_str()) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace tandrel::platform
