// What a program that replaces this one by exec(3) starts from (POSIX; Windows has no exec).
#pragma once

#include <csignal>
#include <vector>

namespace tandrel::platform {

// While one exists: every signal unblocked for the calling thread, every signal's disposition
// back at the default (an ignored SIGPIPE would otherwise be inherited) and every descriptor
// above the standard three marked close-on-exec, so that the next program inherits neither our
// bus connections nor our sockets and files. This process keeps its descriptors until an exec
// succeeds; when the exec fails, destroying it puts everything back as it was.
class ExecPreparation {
 public:
  ExecPreparation();
  ~ExecPreparation();
  ExecPreparation(const ExecPreparation&) = delete;
  ExecPreparation& operator=(const ExecPreparation&) = delete;

 private:
  sigset_t mask_{};
  std::vector<std::pair<int, struct sigaction>> actions_;
  std::vector<int> ignored_by_kernel_;  // the C library's own signals found ignored, set to default
  std::vector<int> marked_;  // descriptors that were not close-on-exec before
};

}  // namespace tandrel::platform
