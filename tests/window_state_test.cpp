// The main window's place between runs: the saved file read back, damaged files refused, and
// where a saved place lands on the monitors there are now.
#include "core/window_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_tree.h"

namespace tandrel {
namespace {

// Both sizes are passed to every placement below. In kOne and kTwo the work areas, not the full
// monitors, bound the window, so 1920x1040 is the space it has to fit.
const WindowSize kMin{800, 600};
const WindowSize kInitial{1200, 800};
const std::vector<WindowRect> kOne{{0, 0, 1920, 1040}};
// A second monitor right of the first, with a panel at its top; the primary is the first.
const std::vector<WindowRect> kTwo{{0, 0, 1920, 1040}, {1920, 32, 1280, 992}};

// The two flags are taken in the opposite order to the struct's fields: maximized comes first
// here, has_position first in the braces. Both are bool, so a swapped pair would compile silently.
WindowState state(int x, int y, int w, int h, bool maximized = false, bool has_position = true) {
  return {{x, y, w, h}, has_position, maximized};
}

// The rect is compared in full even when has_position is false, so such a row must still give the
// exact x and y expected.
struct PlaceCase {
  const char* what;
  std::optional<WindowState> saved;
  std::vector<WindowRect> areas;
  WindowRect rect;
  bool has_position;
  bool maximized;
};

// Size is settled before position. For 1500x1200 at 1950,40 on the second monitor, the size is cut
// to 1280x992, which fills the area and leaves only 1920,32 as its corner. For 900 wide at 1800 on
// the first, x becomes 1920 - 900 = 1020. With its monitor gone, 1000x700 is centred at (1920 -
// 1000) / 2 = 460 and (1040 - 700) / 2 = 170.
TEST(WindowPlace, LandsOnAMonitorThatIsThere) {
  const PlaceCase cases[] = {
      {"nothing saved: the initial size, centred", std::nullopt, kOne, {0, 0, 1200, 800}, false, false},
      {"as saved", state(120, 90, 1000, 700), kOne, {120, 90, 1000, 700}, true, false},
      {"maximised, with the size it comes back to", state(120, 90, 1000, 700, true), kOne, {120, 90, 1000, 700},
       true, true},
      {"below the minimum", state(10, 20, 300, 200), kOne, {10, 20, 800, 600}, true, false},
      {"larger than the work area: cut to it", state(-50, -60, 4000, 3000), kOne, {0, 0, 1920, 1040}, true, false},
      {"half off the right edge: pulled in", state(1800, 50, 900, 650), kOne, {1020, 50, 900, 650}, true, false},
      {"above the top: pulled down", state(100, -400, 900, 650), kOne, {100, 0, 900, 650}, true, false},
      {"on the second monitor, under its panel", state(2000, 0, 1000, 700), kTwo, {2000, 32, 1000, 700}, true,
       false},
      {"cut to the second monitor, never below the minimum", state(1950, 40, 1500, 1200), kTwo,
       {1920, 32, 1280, 992}, true, false},
      {"its monitor is gone: centred on the primary", state(2000, 100, 1000, 700), kOne, {460, 170, 1000, 700},
       true, false},
      {"a minimum larger than a small screen wins", state(0, 0, 900, 700), {{0, 0, 640, 480}}, {0, 0, 800, 600},
       true, false},
      {"no position known (Wayland): size only", state(0, 0, 1000, 700, false, false), kOne, {0, 0, 1000, 700},
       false, false},
      {"no monitor reported: the size, no position", state(5, 5, 1000, 700), {}, {5, 5, 1000, 700}, false, false},
  };
  for (const PlaceCase& c : cases) {
    // The 0 is the index of the primary area, also passed for the row whose list is empty.
    const WindowPlacement p = place_window(c.saved, c.areas, 0, kMin, kInitial);
    EXPECT_EQ(p.rect, c.rect) << c.what << ": " << p.rect.x << "," << p.rect.y << " " << p.rect.width << "x"
                              << p.rect.height;
    EXPECT_EQ(p.has_position, c.has_position) << c.what;
    EXPECT_EQ(p.maximized, c.maximized) << c.what;
  }
}

TEST(WindowPlace, GoneMonitorBringsItToThePrimaryOne) {
  // The primary is the second in the list.
  const WindowPlacement p = place_window(state(-3000, 0, 1000, 700), kTwo, 1, kMin, kInitial);
  // Centring adds half the spare room to the area's own origin: (1280 - 1000) / 2 = 140 and (992 -
  // 700) / 2 = 146. The saved x range, -3000 to -2000, touches neither area.
  EXPECT_EQ(p.rect, (WindowRect{1920 + 140, 32 + 146, 1000, 700}));
}

TEST(WindowStateFile, RoundTripsAndRefusesWhatIsNotAState) {
  testing::TempTree tree;
  const auto file = window_state_file(tree.path("settings/nested"));
  // This has to run before the first save, which creates the file.
  EXPECT_FALSE(load_window_state(file)) << "no file yet";
  for (const WindowState& s : {state(120, 90, 1000, 700), state(-1280, 0, 900, 650, true),
                               state(0, 0, 1000, 700, false, false)}) {
    // A failed save must stop the test, or the load would read the state left by the previous
    // pass.
    ASSERT_TRUE(save_window_state(file, s));
    EXPECT_EQ(load_window_state(file), s);
  }
  const char* damaged[] = {"", "not json", "[]", "{\"width\":1000}", "{\"width\":\"1000\",\"height\":700}",
                           "{\"width\":0,\"height\":700}", "{\"width\":1000,\"height\":700000000}",
                           "{\"width\":1.5,\"height\":700}"};
  for (const char* text : damaged) {
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // loaded.
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_FALSE(load_window_state(file)) << text;
  }
  // A position given by half is no position; a maximised flag of another type is not set.
  std::ofstream(file, std::ios::trunc) << R"({"width":1000,"height":700,"x":5,"maximized":"yes"})";
  // With y missing, the x of 5 is dropped too and reads back as 0.
  EXPECT_EQ(load_window_state(file), state(0, 0, 1000, 700, false, false));
}

TEST(WindowStateFile, UnwritableFolderChangesNothing) {
  testing::TempTree tree;
  tree.write_file("blocked", "a file where the folder would go");
  EXPECT_FALSE(save_window_state(window_state_file(tree.path("blocked")), state(1, 2, 1000, 700)));
}

}  // namespace
}  // namespace tandrel
