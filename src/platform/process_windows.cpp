// Windows process services behind platform/process.h: CreateProcessW with UTF-16 text throughout,
// arguments quoted by the rules the C runtime uses to split a command line, and the process
// handle held from the start until the record goes, so the identifier cannot be handed to another
// process while we may still stop it. The handle travels in the record's descriptor field: Win32
// keeps handle values within 32 bits (HandleToLong / LongToHandle) for exactly this kind of use.
// A short query (run_capturing) reads the program's output through a local named pipe, which can
// be waited on with a time limit, and runs the program in a job object so that the limit ends it
// together with whatever it started.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/process.h"
#include "platform/text_windows.h"

namespace tandrel::platform {

namespace {

HANDLE handle_of(int value) { return value < 0 ? nullptr : LongToHandle(value); }

// Program extensions tried for a bare name, as the command interpreter does for PATHEXT's usual
// start (scripts need an interpreter of their own and are not started directly).
constexpr std::wstring_view kProgramExtensions[] = {L".exe", L".com"};

bool is_regular_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool has_extension(std::wstring_view name) {
  const auto slash = name.find_last_of(L"\\/");
  const auto dot = name.find_last_of(L'.');
  return dot != std::wstring_view::npos && (slash == std::wstring_view::npos || dot > slash);
}

// One argument quoted so that CommandLineToArgvW and the C runtime read it back unchanged:
// backslashes double only where they precede a quote (or the closing quote).
void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line.append(arg);
    return;
  }
  line.push_back(L'"');
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line.push_back(*it);
  }
  line.push_back(L'"');
}

// An inheritable handle on the null device, or nullptr.
HANDLE open_null(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

struct OwnedHandle {
  HANDLE h = nullptr;
  explicit OwnedHandle(HANDLE handle) : h(handle) {}
  ~OwnedHandle() {
    if (h) CloseHandle(h);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : h(std::exchange(other.h, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&&) = delete;
};

}  // namespace

ChildProcess::~ChildProcess() { close_handle(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), reaped_(other.reaped_), reaper_started_(other.reaper_started_) {
  other.pidfd_ = -1;
  other.pid_ = 0;
  other.reaped_ = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    close_handle();
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    reaped_ = other.reaped_;
    reaper_started_ = other.reaper_started_;
    other.pidfd_ = -1;
    other.pid_ = 0;
    other.reaped_ = true;
  }
  return *this;
}

void ChildProcess::close_handle() noexcept {
  if (pidfd_ >= 0) {
    CloseHandle(handle_of(pidfd_));
    pidfd_ = -1;
  }
}

ExitQuery ChildProcess::try_wait() {
  if (reaped_) return ExitQuery::Exited;
  if (pid_ == 0 || pidfd_ < 0) return ExitQuery::Failed;
  switch (WaitForSingleObject(handle_of(pidfd_), 0)) {
    case WAIT_TIMEOUT:
      return ExitQuery::Running;
    case WAIT_OBJECT_0:
      // The handle stays open until the record goes: the identifier is not reused meanwhile.
      reaped_ = true;
      return ExitQuery::Exited;
    default:
      return ExitQuery::Failed;
  }
}

// Windows has no signals: the kill is "taskkill /F /PID <pid>", its output discarded and waited
// for. Any other value (a test's stand-in for a stop that does not land) sends nothing. While we
// hold the handle of a live process its identifier cannot belong to another one.
bool ChildProcess::kill(int signal) {
  if (try_wait() != ExitQuery::Running) return false;
  if (signal != kKillSignal) return false;
  // The system's own taskkill, never one that a folder on PATH could put in its place.
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  SpawnRequest taskkill{"taskkill", {"/F", "/PID", std::to_string(pid_)}, std::nullopt, StdinMode::Null,
                        narrow(std::wstring_view(system, n))};
  return run_and_wait(taskkill) == 0;
}

// Nothing lingers on Windows once a process ends, whoever waits for it.
void ChildProcess::reap_in_background() { reaper_started_ = true; }

bool ChildProcess::wait_for(std::chrono::milliseconds limit) {
  if (reaped_) return true;
  if (pidfd_ < 0) return false;
  const auto ms = limit.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
  if (WaitForSingleObject(handle_of(pidfd_), ms) != WAIT_OBJECT_0) return try_wait() != ExitQuery::Running;
  reaped_ = true;
  return true;
}

bool ChildProcess::wait() {
  if (reaped_) return true;
  if (pidfd_ < 0) return false;
  if (WaitForSingleObject(handle_of(pidfd_), INFINITE) != WAIT_OBJECT_0) return false;
  reaped_ = true;
  return true;
}

std::variant<std::string, int> resolve_program(const std::string& program, const std::string& search_path) {
  if (program.empty()) return static_cast<int>(ERROR_FILE_NOT_FOUND);
  if (program.find_first_of("/\\") != std::string::npos) return program;
  const std::wstring name = widen(program);
  const bool named_extension = has_extension(name);
  const std::wstring path = widen(search_path);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(L';', start);
    std::wstring dir = path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (dir.empty()) dir = L".";
    if (dir.back() != L'\\' && dir.back() != L'/') dir.push_back(L'\\');
    if (named_extension && is_regular_file(dir + name)) return narrow(dir + name);
    for (auto extension : kProgramExtensions) {
      std::wstring candidate = dir + name;
      candidate.append(extension);
      if (is_regular_file(candidate)) return narrow(candidate);
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return static_cast<int>(ERROR_FILE_NOT_FOUND);
}

std::string default_search_path() {
  if (const wchar_t* path = _wgetenv(L"PATH")) return narrow(path);
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  return n ? narrow(std::wstring(system, n)) : std::string("C:\\Windows\\System32");
}

namespace {

// How a child's standard streams are set up and how it is created.
struct ChildSetup {
  HANDLE output = nullptr;  // standard output and error (inheritable); nullptr: NUL
  bool null_stdin = false;  // else as the request says
  bool suspended = false;   // created with its first thread suspended
};

// Starts the program as `request` and `setup` say: the process and thread handles, or the
// Win32 error code.
std::variant<PROCESS_INFORMATION, int> start_process(const SpawnRequest& request, const ChildSetup& setup) {
  auto resolved = resolve_program(request.program, request.search_path);
  if (const int* error = std::get_if<int>(&resolved)) return *error;
  std::wstring program_path = widen(std::get<std::string>(resolved));
  if (request.working_dir) {
    // The child starts in another folder: fix a relative find to where it was found.
    wchar_t full[32768];
    const DWORD n = GetFullPathNameW(program_path.c_str(), 32768, full, nullptr);
    if (n > 0 && n < 32768) program_path.assign(full, n);
  }

  std::wstring command_line;
  append_quoted(command_line, widen(request.program));
  for (const auto& arg : request.args) {
    command_line.push_back(L' ');
    append_quoted(command_line, widen(arg));
  }

  OwnedHandle null_out(setup.output ? nullptr : open_null(GENERIC_WRITE));
  const HANDLE out = setup.output ? setup.output : null_out.h;
  const bool null_stdin = setup.null_stdin || request.stdin_mode == StdinMode::Null;
  OwnedHandle in(null_stdin ? open_null(GENERIC_READ) : nullptr);
  if (!out) return static_cast<int>(GetLastError());
  if (!null_stdin) {
    HANDLE own = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE copy = nullptr;
    if (own && own != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      in.h = copy;
    } else {
      in.h = open_null(GENERIC_READ);  // a windowed program has no input to hand on
    }
  }
  if (!in.h) return static_cast<int>(GetLastError());

  // Only the standard streams are inherited, whatever else this process holds open.
  HANDLE inherited[2] = {in.h, out};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attribute_buffer(size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return static_cast<int>(GetLastError());
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { DeleteProcThreadAttributeList(list); }
  } list_guard{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                 nullptr, nullptr))
    return static_cast<int>(GetLastError());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.h;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = out;
  startup.lpAttributeList = attributes;

  PROCESS_INFORMATION info{};
  const std::wstring dir = request.working_dir ? request.working_dir->native() : std::wstring();
  // No console window comes up for a console program such as the interpreter.
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (setup.suspended) flags |= CREATE_SUSPENDED;
  if (!CreateProcessW(program_path.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                      request.working_dir ? dir.c_str() : nullptr, &startup.StartupInfo, &info))
    return static_cast<int>(GetLastError());
  return info;
}

// The server end of a fresh local pipe that this process reads (overlapped), and the client end
// the child writes to (inheritable). Named, since only named pipes read with a time limit.
struct OutputPipe {
  OwnedHandle server{nullptr};
  OwnedHandle client{nullptr};
};

std::variant<OutputPipe, int> make_output_pipe() {
  static std::atomic<unsigned> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\tandrel-run-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++);
  OutputPipe pipe;
  pipe.server.h = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 4096, 0, nullptr);
  if (pipe.server.h == INVALID_HANDLE_VALUE) {
    pipe.server.h = nullptr;
    return static_cast<int>(GetLastError());
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  pipe.client.h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, 0, nullptr);
  if (pipe.client.h == INVALID_HANDLE_VALUE) {
    pipe.client.h = nullptr;
    return static_cast<int>(GetLastError());
  }
  return pipe;
}

}  // namespace

SpawnResult spawn(const SpawnRequest& request) {
  auto started = start_process(request, ChildSetup{});
  if (const int* error = std::get_if<int>(&started)) return *error;
  const PROCESS_INFORMATION info = std::get<PROCESS_INFORMATION>(started);
  CloseHandle(info.hThread);
  return ChildProcess(static_cast<std::uint32_t>(info.dwProcessId), HandleToLong(info.hProcess));
}

int run_and_wait(const SpawnRequest& request) {
  SpawnResult started = spawn(request);
  if (const int* error = std::get_if<int>(&started)) return *error;
  std::get<ChildProcess>(started).wait();
  return 0;
}

CaptureResult run_capturing(const SpawnRequest& request, const CaptureLimits& limits) {
  using Clock = std::chrono::steady_clock;
  auto made = make_output_pipe();
  if (const int* error = std::get_if<int>(&made)) return *error;
  OutputPipe pipe = std::move(std::get<OutputPipe>(made));
  auto started = start_process(request, ChildSetup{pipe.client.h, true, true});
  if (const int* error = std::get_if<int>(&started)) return *error;
  const PROCESS_INFORMATION info = std::get<PROCESS_INFORMATION>(started);
  OwnedHandle process(info.hProcess);
  // A job ends the child together with whatever it starts (the py launcher starts the
  // interpreter); closing the job's last handle ends whatever is still in it. Should the job not
  // take the child (an old system's job rules), the child alone is ended.
  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  bool in_job = false;
  if (job.h) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
    limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    in_job = SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limit, sizeof limit) &&
             AssignProcessToJobObject(job.h, info.hProcess);
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  const auto deadline = Clock::now() + limits.time;
  CloseHandle(pipe.client.h);  // the pipe ends when the child (and whatever it started) closes its copies
  pipe.client.h = nullptr;

  CapturedRun run;
  OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.h) {
    const int error = static_cast<int>(GetLastError());
    if (in_job) TerminateJobObject(job.h, 1);
    TerminateProcess(process.h, 1);
    return error;
  }
  char buffer[4096];
  OVERLAPPED pending{};
  bool reading = false;
  bool output_open = true;
  bool ended = false;
  const auto keep = [&](DWORD n) {
    const std::size_t room = limits.output_bytes > run.output.size() ? limits.output_bytes - run.output.size() : 0;
    run.output.append(buffer, std::min<std::size_t>(room, n));
  };
  while (output_open || !ended) {
    // Start reads until one has to wait.
    while (output_open && !reading) {
      pending = OVERLAPPED{};
      pending.hEvent = event.h;
      DWORD n = 0;
      if (ReadFile(pipe.server.h, buffer, sizeof buffer, nullptr, &pending)) {
        // Done at once; the event is set too and is reset by the next read's start.
        if (GetOverlappedResult(pipe.server.h, &pending, &n, FALSE)) keep(n);
        continue;
      }
      if (GetLastError() == ERROR_IO_PENDING) {
        reading = true;
      } else {
        output_open = false;  // ERROR_BROKEN_PIPE: every writer has gone
      }
    }
    if (!output_open && ended) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    HANDLE waited[2];
    DWORD count = 0;
    if (reading) waited[count++] = event.h;
    if (!ended) waited[count++] = process.h;
    const DWORD r = WaitForMultipleObjects(count, waited, FALSE, static_cast<DWORD>(std::min<long long>(left, INFINITE - 1)));
    if (r == WAIT_TIMEOUT) break;
    if (r == WAIT_FAILED) break;
    if (reading && WaitForSingleObject(event.h, 0) == WAIT_OBJECT_0) {
      DWORD n = 0;
      reading = false;
      if (GetOverlappedResult(pipe.server.h, &pending, &n, FALSE) || GetLastError() == ERROR_MORE_DATA) {
        keep(n);
      } else {
        output_open = false;  // ERROR_BROKEN_PIPE: every writer has gone
      }
    }
    if (!ended && WaitForSingleObject(process.h, 0) == WAIT_OBJECT_0) ended = true;
  }
  if (reading) {
    // The buffer must outlive the read: cancel it and wait until it has settled.
    DWORD n = 0;
    CancelIoEx(pipe.server.h, &pending);
    GetOverlappedResult(pipe.server.h, &pending, &n, TRUE);
  }
  if (output_open || !ended) {
    run.timed_out = true;
    if (in_job) TerminateJobObject(job.h, 1);
    TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, 5000);
    return run;
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.h, &code)) run.exit_code = static_cast<int>(code);
  return run;
}

std::optional<std::filesystem::path> executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    if (buffer.size() > 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  const std::filesystem::path exe(buffer);
  if (!exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::filesystem::path running_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw std::runtime_error("cannot locate the running executable: " + win32_error_text(GetLastError()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() > 32768) throw std::runtime_error("cannot locate the running executable: the path is too long");
    buffer.resize(buffer.size() * 2);
  }
}

const char* system_name() { return "windows"; }

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

bool process_exists(long pid) {
  if (pid <= 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // another user's process
  // A handle may still be had to a process that has ended while others hold handles to it.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

std::optional<std::filesystem::path> current_dir() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring buffer(size, L'\0');
  const DWORD n = GetCurrentDirectoryW(size, buffer.data());
  if (n == 0 || n >= size) return std::nullopt;
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

std::string os_error_text(int error_number) { return win32_error_text(static_cast<unsigned long>(error_number)); }

}  // namespace tandrel::platform
