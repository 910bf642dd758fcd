// How often the window loads its interface again after the web view's content process ended
// under it (WebKit's web process, WebView2's browser or renderer process): a few times in a
// row, then it stops (a page that takes its process down at every load would
// otherwise spin forever). Terminations further apart than the window count as a fresh start.
// Shared by both window shells; no window system here, so it is tested without a display.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace tandrel {

// Shown instead of the interface once the budget is spent: as plain text (a native label, or a
// page the shell writes around it), or as the page below.
inline constexpr const char* kGaveUpTitle = "The interface stopped unexpectedly";
inline constexpr const char* kGaveUpText =
    "It stopped several times in a row and is not loaded again. Quit Tandrel and start it "
    "again; if this keeps happening, please report it.";
inline constexpr const char* kGaveUpPage =
    "<!doctype html><meta charset=utf-8><title>Tandrel</title>"
    "<body style=\"font:15px sans-serif;margin:3em;color:#333\">"
    "<h1 style=\"font-size:20px\">The interface stopped unexpectedly</h1>"
    "<p>It stopped several times in a row and is not loaded again. Quit Tandrel and start it "
    "again; if this keeps happening, please report it.</p></body>";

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

}  // namespace tandrel
