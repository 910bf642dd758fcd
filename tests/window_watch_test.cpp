// The window-thread watch: a piece of work over the limit is logged with its name, only while
// the watch is on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/window_watch.h"

namespace tandrel {
namespace {

TEST(WindowWatch, LogsWorkOverTheLimitByNameOnlyWhenOn) {
  const struct {
    bool on;
    std::chrono::milliseconds work;
    bool logged;
  } cases[] = {
      {true, std::chrono::milliseconds(120), true},
      {true, std::chrono::milliseconds(0), false},
      {false, std::chrono::milliseconds(120), false},
  };
  for (const auto& c : cases) {
    window_watch::enable(c.on);
    ::testing::internal::CaptureStderr();
    {
      // The inner scope ends the Busy object before the captured output is read, since the line is
      // expected once the work is over.
      window_watch::Busy busy("the bridge handler");
      std::this_thread::sleep_for(c.work);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.logged) {
      // A search limited to position 0 tests for a prefix. The measured time is left out because a
      // sleep may last longer than the 120 ms asked for.
      EXPECT_EQ(err.rfind(std::string(window_watch::kBusyLine), 0), 0u) << err;
      EXPECT_NE(err.find(" ms in the bridge handler\n"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "") << "on " << c.on << ", " << c.work.count() << " ms";
    }
  }
  window_watch::enable(false);
  // Formatting is checked apart from timing, so an exact figure can be compared.
  EXPECT_EQ(window_watch::busy_line("x", std::chrono::milliseconds(63)),
            "tandrel-desktop: the window's thread was busy 63 ms in x");
}

}  // namespace
}  // namespace tandrel
