/*
 * A process-wide exception filter writes a minidump to a path fixed at install time, so no name
 * has to be built while the process is failing. g_armed passes from install to filter and limits
 * the process to one dump. Dumps are later collected by name, and a rename marks those already
 * noted.
 */
#include "platform/crash_report.h"

#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

#include <windows.h>
#include <dbghelp.h>

namespace tandrel::platform {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kPrefix = L"crash-";
constexpr const wchar_t* kReported = L".reported";

// Made at install time: the filter only creates the file and writes the dump.
wchar_t g_path[MAX_PATH];
LONG g_armed = 0;

LONG WINAPI on_unhandled(EXCEPTION_POINTERS* exception) {
  // The exchange returns the old value, so if several threads fail at once only the first one sees
  // 1 and writes; a failure during the dump finds 0.
  if (InterlockedExchange(&g_armed, 0) == 1) {
    HANDLE file = CreateFileW(g_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      MINIDUMP_EXCEPTION_INFORMATION info{};
      info.ThreadId = GetCurrentThreadId();
      info.ExceptionPointers = exception;
      // The exception pointers are addresses in this same process, which is the one being dumped.
      info.ClientPointers = FALSE;
      MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                        static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithThreadInfo),
                        exception ? &info : nullptr, nullptr, nullptr);
      CloseHandle(file);
    }
  }
  // The report is made: the process ends with the exception's code, without the system's
  // crash dialog on top.
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void install_crash_reporter(const fs::path& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::wstring path = (folder / (std::wstring(kPrefix) + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(static_cast<long long>(std::time(nullptr))) + L".dmp"))
                                .native();
  if (path.size() >= MAX_PATH) return;
  // memcpy counts bytes, hence the factor; the added one carries the terminating zero.
  std::memcpy(g_path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  // Loaded now, not while the process is failing.
  LoadLibraryW(L"dbghelp.dll");
  SetUnhandledExceptionFilter(on_unhandled);
  // Armed last, when the path and the filter are both in place.
  InterlockedExchange(&g_armed, 1);
}

std::vector<fs::path> take_unnoted_crash_reports(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::wstring name = entry.path().filename().native();
    if (name.rfind(kPrefix, 0) != 0 || entry.path().extension() != L".dmp" ||
        name.find(kReported) != std::wstring::npos)
      continue;
    fs::path reported = entry.path();
    reported.replace_filename(entry.path().stem().native() + kReported + L".dmp");
    std::error_code rename_error;
    fs::rename(entry.path(), reported, rename_error);
    // If the rename fails, the caller gets the name that still exists and the dump is listed again
    // next time.
    out.push_back(rename_error ? entry.path() : reported);
  }
  return out;
}

}  // namespace tandrel::platform
