// What a crash of the host leaves behind: a report in the logs folder, noted in the log by the
// next start.
#pragma once

#include <filesystem>
#include <vector>

namespace tandrel::platform {

// From now on a crash writes a report into `folder` before the process ends as it would have.
//   POSIX:   SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (on an alternate stack, so that a stack
//            overflow is caught too) write "crash-PID-TIME.txt": the signal, the faulting
//            address and a backtrace, with async-signal-safe calls only; then the signal is
//            raised again with its default action (a core dump where the system keeps one).
//   Windows: an unhandled exception writes a minidump "crash-PID-TIME.dmp" (MiniDumpWriteDump
//            from the unhandled-exception filter); the process then ends with the exception's
//            code, without the system's crash dialog.
void install_crash_reporter(const std::filesystem::path& folder);

// The reports in `folder` that no start has noted yet; each is renamed (".reported" before its
// extension) so that it is noted once.
std::vector<std::filesystem::path> take_unnoted_crash_reports(const std::filesystem::path& folder);

}  // namespace tandrel::platform
