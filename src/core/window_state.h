// Where the main window was left: kept in the user's settings folder when the window closes,
// hides or the program ends, and turned into the place of the next start, held to a monitor that
// is still there. Plain code; each shell measures its monitors and moves its window itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRect&) const = default;
};

// The window's size and position while it is neither maximised nor minimised (what a maximised
// window comes back to), and whether it was maximised. The units are the shell's: logical pixels
// on Linux, physical pixels on Windows. `has_position` is false where the window system keeps
// positions to itself (Wayland).
struct WindowState {
  WindowRect normal;
  bool has_position = true;
  bool maximized = false;
  bool operator==(const WindowState&) const = default;
};

// The JSON text of a state and back; a text that is not one (missing members, wrong types,
// absurd sizes) gives nullopt.
std::string window_state_to_json(const WindowState& state);
std::optional<WindowState> window_state_from_json(const std::string& text);

// The file in `settings_folder` that keeps it.
std::filesystem::path window_state_file(const std::filesystem::path& settings_folder);
// nullopt when there is none or it cannot be read.
std::optional<WindowState> load_window_state(const std::filesystem::path& file);
// Writes to a temporary file beside it and renames it over the old one; creates the folder.
// Returns false (having changed nothing) on any failure.
bool save_window_state(const std::filesystem::path& file, const WindowState& state);

struct WindowSize {
  int width = 0;
  int height = 0;
};

// Where the window goes at start. Without a saved state: the initial size, centred (no
// position). With one: its size, no smaller than `minimum` and cut to the work area it lands
// on (the minimum wins over the cut); its position moved into the work area of the monitor it
// overlaps most, or centred on the primary monitor when it overlaps none (that monitor is gone).
// `work_areas` lists the monitors' visible areas, `primary` is an index into it; with no
// monitors at all the size holds and the position is dropped.
struct WindowPlacement {
  WindowRect rect;
  bool has_position = false;
  bool maximized = false;
};
WindowPlacement place_window(const std::optional<WindowState>& saved, const std::vector<WindowRect>& work_areas,
                             std::size_t primary, WindowSize minimum, WindowSize initial);

}  // namespace tandrel
