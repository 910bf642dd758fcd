/*
 * Installing the reporter does the preparation while the process is still healthy, and the signal
 * handler then has only to write. Both share g_path, which names the report, and g_armed, which
 * lets a single report through. On a fatal signal the handler opens that path, writes the details
 * through put and put_number, and lets the default action end the process. Separately,
 * take_unnoted_crash_reports finds reports by their name and renames them, so the file name alone
 * records which were noted.
 */
#include "platform/crash_report.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace tandrel::platform {

namespace fs = std::filesystem;

namespace {

// A signal added here also needs a case in signal_name, or its report says only "a fatal signal".
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr const char* kPrefix = "crash-";
constexpr const char* kReported = ".reported";

// Made at install time: the handler only formats numbers and calls write(2).
char g_path[4096];
// True from the end of a successful install until the first crash handled.
bool g_armed = false;

// Loops because write may accept only part of the text; an error or a zero result drops the rest.
void put(int fd, const char* text) {
  const std::size_t n = std::strlen(text);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, text + done, n - done);
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

// Digits come out lowest first and are then reversed: 255 in base 16 gives "ff", written as
// "0xff". The do-while makes zero print as "0".
void put_number(int fd, unsigned long long value, int base) {
  char digits[32];
  int i = 0;
  do {
    const int d = static_cast<int>(value % static_cast<unsigned>(base));
    digits[i++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    value /= static_cast<unsigned>(base);
  } while (value && i < 31);
  char out[34];
  int o = 0;
  if (base == 16) {
    out[o++] = '0';
    out[o++] = 'x';
  }
  while (i) out[o++] = digits[--i];
  out[o] = '\0';
  put(fd, out);
}

const char* signal_name(int s) {
  switch (s) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGABRT: return "SIGABRT (aborted)";
    default: return "a fatal signal";
  }
}

void on_crash(int signal, siginfo_t* info, void*) {
  if (g_armed) {
    g_armed = false;  // a crash inside the report ends without one
    const int fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      put(fd, "Tandrel Desktop crashed: ");
      put(fd, signal_name(signal));
      put(fd, "\npid ");
      put_number(fd, static_cast<unsigned long long>(::getpid()), 10);
      put(fd, ", signal ");
      put_number(fd, static_cast<unsigned long long>(signal), 10);
      put(fd, ", code ");
      put_number(fd, static_cast<unsigned long long>(info ? info->si_code : 0), 10);
      put(fd, ", address ");
      put_number(fd, reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
      put(fd, "\nbacktrace:\n");
      void* frames[64];
      const int n = ::backtrace(frames, 64);
      ::backtrace_symbols_fd(frames, n, fd);
      ::close(fd);
    }
  }
  // Ended as it would have been: the default action, raised again.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  // The signal stays blocked while its handler runs, so the one raised next is delivered when the
  // handler returns, by then with the default action.
  sigaction(signal, &standard, nullptr);
  ::raise(signal);
}

}  // namespace

void install_crash_reporter(const fs::path& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string path =
      (folder / (std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr)) + ".txt"))
          .string();
  // The terminating zero needs room too: 4095 characters fit, 4096 do not. Returning here leaves
  // the signal actions untouched.
  if (path.size() >= sizeof g_path) return;
  std::memcpy(g_path, path.c_str(), path.size() + 1);
  // backtrace() loads its unwinder on first use, which allocates: done now, not in the handler.
  void* warm[4];
  ::backtrace(warm, 4);
  // An alternate stack, so that a stack overflow can still be reported (never freed).
  stack_t alt{};
  alt.ss_size = 64 * 1024;
  alt.ss_sp = new char[alt.ss_size];
  alt.ss_flags = 0;
  sigaltstack(&alt, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_crash;
  // SA_SIGINFO selects the three-argument handler that receives the fault address, and SA_ONSTACK
  // moves it to the stack registered above.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int s : kSignals) sigaction(s, &action, nullptr);
  g_armed = true;
}

std::vector<fs::path> take_unnoted_crash_reports(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // A renamed report still has the prefix and the .txt extension, so only the ".reported" test
    // keeps it from being listed again.
    if (name.rfind(kPrefix, 0) != 0 || entry.path().extension() != ".txt" ||
        name.find(kReported) != std::string::npos || name.size() < 5)
      continue;
    fs::path reported = entry.path();
    // For example, crash-812-1700000000.txt becomes crash-812-1700000000.reported.txt.
    reported.replace_filename(entry.path().stem().string() + kReported + ".txt");
    std::error_code rename_error;
    fs::rename(entry.path(), reported, rename_error);
    // After a failed rename the old path is still the valid one, and a later call will list that
    // report again.
    out.push_back(rename_error ? entry.path() : reported);
  }
  return out;
}

}  // namespace tandrel::platform
