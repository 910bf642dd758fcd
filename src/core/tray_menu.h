// The tray icon's menu and the logic of its two handlers, written against a small interface of
// window operations so it runs without a display. Both window shells (GTK, Win32) use it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tandrel::tray {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kTooltip = "Tandrel";

struct MenuItem {
  std::string_view id;
  std::string_view text;
  bool enabled;
};

// The tray menu, in display order.
std::span<const MenuItem> menu_items();

// One window as the handlers see it. Each operation reports success; the handlers ignore it.
class Window {
 public:
  virtual ~Window() = default;
  // nullopt when the question itself fails.
  virtual std::optional<bool> is_visible() = 0;
  virtual bool hide() = 0;
  virtual bool show() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
};

class WindowOps {
 public:
  virtual ~WindowOps() = default;
  // The window with this label, or nullptr.
  virtual Window* find_window(std::string_view label) = 0;
  // Asks the application to end with `code`.
  virtual void exit(int code) = 0;
};

enum class IconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct IconEvent {
  IconEventKind kind;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

// A selection in the tray menu, by item identifier: "toggle" hides a visible main window and
// otherwise brings it back; "quit" ends the application with code 0; anything else is ignored.
void handle_menu_event(WindowOps& ops, std::string_view item_id);

// A pointer event on the tray icon: a left click, on release, brings the main window back;
// every other event is ignored.
void handle_icon_event(WindowOps& ops, const IconEvent& event);

}  // namespace tandrel::tray
