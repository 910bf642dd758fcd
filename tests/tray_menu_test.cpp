/*
 * Checks which window operations the tray's menu and icon events cause, and in what order. FakeOps
 * hands out a FakeWindow, and both append to one shared log, so comparing the whole log also
 * catches calls that should not have happened. A test sets the starting state, sends an event to a
 * handler and then compares the log, and where it matters the exit code.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/tray_menu.h"

namespace tandrel::tray {
namespace {

// Records every window operation in the order it was asked for.
class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::vector<std::string>& log) : log_(log) {}
  std::optional<bool> visible = true;  // nullopt: the question fails
  // Decides the result of the four operations; is_visible() is steered by `visible` alone.
  bool ops_succeed = true;

  std::optional<bool> is_visible() override {
    log_.push_back("is_visible");
    return visible;
  }
  bool hide() override {
    log_.push_back("hide");
    // The state changes only on success, so a later is_visible() answers as a real window would
    // after a failed hide.
    if (ops_succeed) visible = false;
    return ops_succeed;
  }
  bool show() override {
    log_.push_back("show");
    if (ops_succeed) visible = true;
    return ops_succeed;
  }
  // Leaves `visible` alone: only show() makes the fake window visible again.
  bool unminimize() override {
    log_.push_back("unminimize");
    return ops_succeed;
  }
  bool set_focus() override {
    log_.push_back("set_focus");
    return ops_succeed;
  }

 private:
  std::vector<std::string>& log_;
};

class FakeOps : public WindowOps {
 public:
  // Must stay declared before `window`, which keeps a reference to it. A copied FakeOps would have
  // a window that still writes to the first object's log, so each test builds its own.
  std::vector<std::string> log;
  FakeWindow window{log};
  bool has_main = true;
  // Stays empty until exit() is called, which tells "exit with 0" apart from "no exit".
  std::optional<int> exit_code;

  Window* find_window(std::string_view label) override {
    // Logged before the answer is known, so a lookup that finds nothing leaves a trace as well.
    log.push_back("find:" + std::string(label));
    return has_main && label == "main" ? &window : nullptr;
  }
  // Only takes note of the code and returns, so the test can go on and check it.
  void exit(int code) override {
    log.push_back("exit");
    exit_code = code;
  }
};

using Log = std::vector<std::string>;
// What a toggle does when the window is not known to be visible. The visibility question is part
// of it; a click on the icon does not ask it.
const Log kBringBack = {"find:main", "is_visible", "unminimize", "show", "set_focus"};

TEST(TrayMenu, ItemsInOrderWithTheirTexts) {
  const auto items = menu_items();
  // ASSERT rather than EXPECT: with fewer items the indexing below would read past the end.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "toggle");
  EXPECT_EQ(items[0].text, "Show / Hide");
  EXPECT_TRUE(items[0].enabled);
  EXPECT_EQ(items[1].id, "quit");
  EXPECT_EQ(items[1].text, "Quit");
  EXPECT_TRUE(items[1].enabled);
  EXPECT_EQ(kTooltip, "Tandrel");
}

TEST(TrayMenu, ToggleDependsOnVisibility) {
  struct Case {
    const char* name;
    std::optional<bool> visible;
    Log expected;
  };
  const Case cases[] = {
      {"visible is hidden", true, {"find:main", "is_visible", "hide"}},
      {"hidden is brought back", false, kBringBack},
      {"failed question counts as hidden", std::nullopt, kBringBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so that neither the log nor the visibility carries over.
    FakeOps ops;
    ops.window.visible = c.visible;
    handle_menu_event(ops, "toggle");
    EXPECT_EQ(ops.log, c.expected);
    EXPECT_FALSE(ops.exit_code);
  }
}

// The window starts visible. The first toggle hides it and sets `visible` to false, which the
// second toggle then reads, so the log holds 3 entries and then 5.
TEST(TrayMenu, ToggleTwiceHidesThenBringsBack) {
  FakeOps ops;
  handle_menu_event(ops, "toggle");
  handle_menu_event(ops, "toggle");
  Log expected = {"find:main", "is_visible", "hide"};
  expected.insert(expected.end(), kBringBack.begin(), kBringBack.end());
  EXPECT_EQ(ops.log, expected);
  EXPECT_EQ(ops.window.visible, std::optional<bool>(true));
}

TEST(TrayMenu, FailingWindowOperationsAreIgnored) {
  FakeOps ops;
  ops.window.visible = false;
  // unminimize, show and set_focus each report failure, and a failed one must not keep the next
  // from being tried.
  ops.window.ops_succeed = false;
  handle_menu_event(ops, "toggle");  // every step still attempted, in order
  EXPECT_EQ(ops.log, kBringBack);
}

TEST(TrayMenu, QuitExitsWithZeroAndOtherIdsDoNothing) {
  FakeOps quit;
  handle_menu_event(quit, "quit");
  EXPECT_EQ(quit.exit_code, std::optional<int>(0));
  // Quitting does not even look up the window, so it does not depend on one being there.
  EXPECT_EQ(quit.log, Log{"exit"});

  // Near misses: ids are compared exactly, so a capital letter, a trailing space or an empty id
  // matches nothing.
  for (const char* id : {"", "Quit", "toggle ", "show"}) {
    SCOPED_TRACE(id);
    FakeOps ops;
    handle_menu_event(ops, id);
    EXPECT_TRUE(ops.log.empty());
  }
}

TEST(TrayMenu, ToggleWithoutMainWindowDoesNothing) {
  FakeOps ops;
  // find_window() now answers null; the handler must stop after the lookup and not use the
  // pointer.
  ops.has_main = false;
  handle_menu_event(ops, "toggle");
  EXPECT_EQ(ops.log, Log{"find:main"});
}

TEST(TrayIcon, OnlyLeftButtonReleaseBringsTheWindowBack) {
  struct Case {
    const char* name;
    IconEvent event;
    bool brings_back;
  };
  // The first row is the one that acts. The other clicks differ from it in a single field, so a
  // handler that ignored the kind, the button or the state would fail at least one row.
  const Case cases[] = {
      {"left up", {IconEventKind::Click, MouseButton::Left, ButtonState::Up}, true},
      {"left down", {IconEventKind::Click, MouseButton::Left, ButtonState::Down}, false},
      {"right up", {IconEventKind::Click, MouseButton::Right, ButtonState::Up}, false},
      {"middle up", {IconEventKind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {"double click", {IconEventKind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {"enter", {IconEventKind::Enter}, false},
      {"move", {IconEventKind::Move}, false},
      {"leave", {IconEventKind::Leave}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOps ops;
    ops.window.visible = true;  // a visible window is not hidden by a click
    handle_icon_event(ops, c.event);
    if (c.brings_back) {
      // No is_visible here: a click brings the window back whatever its state. The extra
      // parentheses keep the macro from splitting the braced list at its commas.
      EXPECT_EQ(ops.log, (Log{"find:main", "unminimize", "show", "set_focus"}));
    } else {
      // An ignored event does not reach the window lookup either.
      EXPECT_TRUE(ops.log.empty());
    }
    EXPECT_FALSE(ops.exit_code);
  }
}

// The icon handler has its own lookup, so the missing window is tested here apart from the menu's
// toggle.
TEST(TrayIcon, LeftClickWithoutMainWindowDoesNothing) {
  FakeOps ops;
  ops.has_main = false;
  handle_icon_event(ops, {IconEventKind::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_EQ(ops.log, Log{"find:main"});
}

}  // namespace
}  // namespace tandrel::tray
