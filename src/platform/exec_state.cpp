#include "platform/exec_state.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tandrel::platform {

namespace {

// The kernel's own record of a signal's action (the C library's differs in the mask's size).
struct KernelAction {
  void (*handler)(int) = SIG_DFL;
  unsigned long flags = 0;
  void (*restorer)() = nullptr;
  unsigned long mask = 0;
};

bool kernel_action(int signal, const KernelAction* set, KernelAction* before) {
  return ::syscall(SYS_rt_sigaction, signal, set, before, sizeof(KernelAction::mask)) == 0;
}

}  // namespace

ExecPreparation::ExecPreparation() {
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &mask_);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    struct sigaction before {};
    if (sigaction(s, &standard, &before) == 0) {
      actions_.emplace_back(s, before);
      continue;
    }
    // The C library keeps two real-time signals for itself and refuses them here. Whatever it
    // installed for them ends with the exec anyway; only an "ignore" inherited from whoever
    // started us would carry over into the new program, so that one is turned back to default.
    KernelAction was;
    if (kernel_action(s, nullptr, &was) && was.handler == SIG_IGN) {
      const KernelAction standard_kernel;
      if (kernel_action(s, &standard_kernel, nullptr)) ignored_by_kernel_.push_back(s);
    }
  }
  // Listed first, then marked: the listing's own descriptor is gone by then.
  std::vector<int> open;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const long fd = std::strtol(name.c_str(), &end, 10);
    if (end != name.c_str() && !*end && fd >= 3) open.push_back(static_cast<int>(fd));
  }
  for (const int fd : open) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC)) continue;
    if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0) marked_.push_back(fd);
  }
}

ExecPreparation::~ExecPreparation() {
  for (const int fd : marked_) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  for (const auto& [signal, action] : actions_) sigaction(signal, &action, nullptr);
  for (const int signal : ignored_by_kernel_) {
    KernelAction ignore;
    ignore.handler = SIG_IGN;
    kernel_action(signal, &ignore, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
}

}  // namespace tandrel::platform
