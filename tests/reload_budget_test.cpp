// How often the window reloads its interface after the web process died under it.
#include <gtest/gtest.h>

#include "core/reload_budget.h"

namespace tandrel::shell {
namespace {

using namespace std::chrono_literals;

TEST(ReloadBudget, AFewReloadsInARowThenNoneUntilTheWindowHasPassed) {
  ReloadBudget budget;
  const auto t0 = ReloadBudget::Clock::time_point{} + 1000s;
  // Three terminations in quick succession reload; the fourth and fifth do not.
  EXPECT_TRUE(budget.allow(t0));
  EXPECT_TRUE(budget.allow(t0 + 1s));
  EXPECT_TRUE(budget.allow(t0 + 2s));
  EXPECT_FALSE(budget.allow(t0 + 3s));
  EXPECT_FALSE(budget.allow(t0 + 59s));
  // A minute after the first one, a termination counts as a fresh start again.
  EXPECT_TRUE(budget.allow(t0 + 60s));
  EXPECT_FALSE(budget.allow(t0 + 60s));
}

TEST(ReloadBudget, OccasionalTerminationsAlwaysReload) {
  ReloadBudget budget;
  auto t = ReloadBudget::Clock::time_point{} + 1000s;
  for (int i = 0; i < 20; ++i, t += 25s) EXPECT_TRUE(budget.allow(t)) << i;
}

}  // namespace
}  // namespace tandrel::shell
