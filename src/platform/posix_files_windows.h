// The handful of POSIX file calls that the updater's shared code uses, mapped onto the C runtime
// of Windows. Included ahead of every source of the commands and update layers in the Windows
// build (see src/CMakeLists.txt), so those files stay the same on both systems.
#pragma once

#ifdef __cplusplus
#include <cstdlib>
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
// Folders cannot be opened as files here, so the flush of a folder after a rename is skipped
// (the code treats a folder it cannot open that way already).
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif

// Writes what the C runtime holds for the file through to the disk.
static inline int fsync(int fd) { return _commit(fd); }
// Windows has no execute permission bits to carry over; a file's mode needs no copying.
static inline int fchmod(int, unsigned) { return 0; }
