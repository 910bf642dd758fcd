// The few file operations an update needs that the two systems do differently. Each says what it
// does on POSIX systems and on Windows; none throws.
#pragma once

#include <filesystem>
#include <system_error>

namespace tandrel::platform {

// Writes what the system still holds of the open file `fd` through to the disk.
//   POSIX:   fsync(2).
//   Windows: _commit, that is FlushFileBuffers on the descriptor's handle.
// Returns the error, or an empty one.
std::error_code flush_file(int fd);

// Makes the names just created or renamed in `folder` durable.
//   POSIX:   fsync(2) of the folder opened read-only; a folder that cannot be opened is skipped
//            (the rename itself has happened either way).
//   Windows: nothing. NTFS writes a rename through its own journal, and the C runtime cannot
//            open a folder.
void flush_folder(const std::filesystem::path& folder);

// Gives the open file `fd` the permissions of `like`, so that a program's replacement can run
// like the program did.
//   POSIX:   fchmod(2) with the permission bits (07777) of `like`.
//   Windows: nothing to carry over: a file has no execute permission, and its access rights
//            come from the folder it was created in (the same folder as `like`).
std::error_code copy_permissions(const std::filesystem::path& like, int fd);

// Puts the file `from` in the place of `to` in one step: anyone opening `to` gets the old file or
// the new one, never none. Both are in the same folder.
//   POSIX:   rename(2); a program running from `to` keeps running from its old file.
//   Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH; refused while
//            `to` is open without delete sharing (a running program's file is).
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether the file or folder `path` (a link itself, not what it points to) belongs to the user
// running this process.
//   POSIX:   its owner is this process's real user.
//   Windows: always true. The only folders looked at are the user's own temporary folder and
//            the program's folder, where other users cannot create anything.
bool owned_by_current_user(const std::filesystem::path& path);

}  // namespace tandrel::platform
