#include "core/window_watch.h"

#include <cstdio>

namespace tandrel::window_watch {

namespace {
std::atomic<bool> g_on{false};
}  // namespace

void enable(bool on) { g_on.store(on, std::memory_order_relaxed); }
bool enabled() { return g_on.load(std::memory_order_relaxed); }

std::string busy_line(std::string_view what, std::chrono::steady_clock::duration took) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  return std::string(kBusyLine) + std::to_string(ms) + " ms in " + std::string(what);
}

Busy::~Busy() {
  if (!on_) return;
  const auto took = std::chrono::steady_clock::now() - start_;
  if (took <= kBusyLimit) return;
  const std::string line = busy_line(what_ ? what_ : "(unnamed)", took);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace tandrel::window_watch
