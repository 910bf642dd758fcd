/*
 * Creates files exclusively through a C runtime descriptor wrapped in a stream, and derives the
 * crash folder from the environment.
 */
#include "platform/diagnostics_files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tandrel::platform {

std::FILE* create_new_file(const std::filesystem::path& path, std::error_code& error) {
  // _O_BINARY keeps line ends as written, and _O_NOINHERIT keeps child processes from getting the
  // descriptor.
  const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "wb");
  if (!file) {
    error = std::error_code(errno, std::generic_category());
    ::_close(fd);
    ::_wunlink(path.c_str());
  }
  return file;
}

std::vector<std::filesystem::path> update_log_files() { return {}; }

std::filesystem::path web_runtime_crash_folder() {
  const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
  // Without this check an empty variable would produce a path relative to the working directory.
  if (!local || !*local) return {};
  return std::filesystem::path(local) / L"com.tandrel.desktop" / L"EBWebView" / L"Crashpad" / L"reports";
}

}  // namespace tandrel::platform
