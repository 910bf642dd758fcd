/*
 * Creates files exclusively through a descriptor wrapped in a stdio stream, and answers fixed
 * places for the other logs.
 */
#include "platform/diagnostics_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tandrel::platform {

std::FILE* create_new_file(const std::filesystem::path& path, std::error_code& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    // errno is saved before the cleanup calls can change it; the new, still empty file is then
    // removed.
    error = std::error_code(errno, std::generic_category());
    ::close(fd);
    ::unlink(path.c_str());
  }
  return file;
}

std::vector<std::filesystem::path> update_log_files() { return {"/var/log/tandrel-desktop/update.log"}; }

std::filesystem::path web_runtime_crash_folder() { return {}; }

}  // namespace tandrel::platform
