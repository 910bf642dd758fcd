/*
 * Answers tray input by acting on the main window, which is looked up afresh for each event, so
 * nothing happens while it is absent. The ids in the menu table must match those the menu handler
 * compares.
 */
#include "core/tray_menu.h"

namespace tandrel::tray {

namespace {

constexpr MenuItem kMenu[] = {
    {"toggle", "Show / Hide", true},
    {"quit", "Quit", true},
};

// Un-minimise, show, focus, in this order; each result is ignored.
void bring_back(Window& w) {
  (void)w.unminimize();
  (void)w.show();
  (void)w.set_focus();
}

}  // namespace

std::span<const MenuItem> menu_items() { return kMenu; }

void handle_menu_event(WindowOps& ops, std::string_view item_id) {
  if (item_id == "quit") {
    ops.exit(0);
    return;
  }
  if (item_id != "toggle") return;

  Window* w = ops.find_window(kMainWindowLabel);
  if (!w) return;
  const std::optional<bool> visible = w->is_visible();
  // A failed visibility query counts as hidden, so the toggle then shows the window.
  if (visible.value_or(false)) {
    (void)w->hide();
  } else {
    bring_back(*w);
  }
}

void handle_icon_event(WindowOps& ops, const IconEvent& event) {
  if (event.kind != IconEventKind::Click || event.button != MouseButton::Left ||
      event.state != ButtonState::Up) {
    return;
  }
  if (Window* w = ops.find_window(kMainWindowLabel)) bring_back(*w);
}

}  // namespace tandrel::tray
