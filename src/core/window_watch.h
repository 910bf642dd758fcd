// A watch on the window's thread: in development and automation builds, any single piece of
// work on it that takes longer than kBusyLimit is logged with its name on standard error,
//
//   tandrel-desktop: the window's thread was busy 63 ms in bridge call get_backend_status
//
// so that a wait that crept back onto the window's thread shows (the end-to-end suites fail on
// such a line). The shells wrap their callbacks, idle work, message dispatch and web-view
// handlers in a Busy; off, a Busy costs one branch.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace tandrel::window_watch {

inline constexpr std::chrono::milliseconds kBusyLimit{50};
// The start of every line the watch writes.
inline constexpr std::string_view kBusyLine = "tandrel-desktop: the window's thread was busy ";

// Turns the watch on or off (the shells decide, once, at start).
void enable(bool on);
bool enabled();

// The line for `what` having taken `took`.
std::string busy_line(std::string_view what, std::chrono::steady_clock::duration took);

// Measures the scope it lives in; logs when that took longer than kBusyLimit. Nested scopes
// each measure their own (the innermost names the culprit).
class Busy {
 public:
  explicit Busy(const char* what) : what_(what), on_(enabled()) {
    if (on_) start_ = std::chrono::steady_clock::now();
  }
  // For a name made at run time (a command's); `what` must outlive the scope.
  explicit Busy(const std::string& what) : Busy(what.c_str()) {}
  ~Busy();
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  const char* what_;
  bool on_;
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace tandrel::window_watch
