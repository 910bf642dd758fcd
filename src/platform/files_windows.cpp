// Windows side of platform/files.h.
#include <windows.h>

#include <io.h>

#include <cerrno>

#include "platform/files.h"

namespace tandrel::platform {

std::error_code flush_file(int fd) {
  // _commit reports through errno, so its number belongs to the generic category.
  return ::_commit(fd) == 0 ? std::error_code{} : std::error_code{errno, std::generic_category()};
}

void flush_folder(const std::filesystem::path&) {}

std::error_code copy_permissions(const std::filesystem::path&, int) { return {}; }

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  // GetLastError gives a Win32 code, so it needs the system category: 5 means access denied here,
  // but would be EIO as an errno value.
  return {static_cast<int>(GetLastError()), std::system_category()};
}

bool owned_by_current_user(const std::filesystem::path&) { return true; }

}  // namespace tandrel::platform
