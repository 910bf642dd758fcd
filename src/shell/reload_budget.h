// How often the window loads its interface again after WebKit's web process ended under it: a
// few times in a row, then it stops (a page that takes its process down at every load would
// otherwise spin forever). Terminations further apart than the window count as a fresh start.
// No GTK here, so it is tested without a display.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace tandrel::shell {

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kMaxReloads = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Records a termination at `now`; true when the interface may be loaded again.
  bool allow(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
    if (recent_.size() >= kMaxReloads) return false;
    recent_.push_back(now);
    return true;
  }

 private:
  std::deque<Clock::time_point> recent_;  // reloads within the window, oldest first
};

}  // namespace tandrel::shell
