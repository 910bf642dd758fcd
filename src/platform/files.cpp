/*
 * Wraps POSIX file calls and reports a failure as an error_code built from errno, except that
 * flush_folder drops its errors and owned_by_current_user answers false.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tandrel::platform {

namespace {

// Must run right after the failed call, before another call can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::error_code flush_file(int fd) { return ::fsync(fd) == 0 ? std::error_code{} : last_error(); }

void flush_folder(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

std::error_code copy_permissions(const std::filesystem::path& like, int fd) {
  struct stat st {};
  if (::stat(like.c_str(), &st) != 0) return last_error();
  // st_mode also holds the file type, which the mask removes: 0100755 becomes 0755, while
  // set-user-ID, set-group-ID and sticky bits stay.
  return ::fchmod(fd, st.st_mode & 07777) == 0 ? std::error_code{} : last_error();
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
}

bool owned_by_current_user(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::getuid();
}

}  // namespace tandrel::platform
