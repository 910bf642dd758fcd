/*
 * Keeps one window's placement in a process-wide record and turns a stored one back into an outer
 * rectangle at startup. restore_window_place sets the file path, installs a message hook and then
 * loads the file. From then on the hook has follow copy the live window into the record and save
 * write it out.
 */
#include "shell_windows/window_memory.h"

#include <shellscalingapi.h>

#include <optional>
#include <vector>

#include "core/window_state.h"
#include "shell_windows/window_placement.h"

namespace tandrel::shell_windows {

namespace {

struct Memory {
  std::filesystem::path file;
  WindowState state;
  // False until follow or a successful restore has filled `state`; save writes nothing before
  // that.
  bool known = false;
};

Memory g_memory;  // one main window per process; its thread only

FrameInsets insets(HWND w, UINT dpi) {
  RECT r{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(w, GWL_EXSTYLE)), dpi);
  // The rectangle grown from an empty one at the origin has negative left and top, hence the
  // signs: {-8, -31, 8, 8} gives insets 8, 31, 8, 8.
  return {-r.left, -r.top, r.right, r.bottom};
}

int logical(int physical, UINT dpi) { return MulDiv(physical, 96, dpi ? static_cast<int>(dpi) : 96); }

// While the window is shown and neither minimised nor maximised: its place.
void follow(HWND w) {
  if (!IsWindowVisible(w)) return;
  if (IsZoomed(w)) {
    // Only the flag changes, so the record keeps the last unmaximised place to return to.
    g_memory.state.maximized = true;
    g_memory.known = true;
    return;
  }
  // A minimised window reports a parked position, which must not overwrite the real one.
  if (IsIconic(w)) return;
  RECT outer{};
  RECT client{};
  if (!GetWindowRect(w, &outer) || !GetClientRect(w, &client)) return;
  const UINT dpi = GetDpiForWindow(w);
  g_memory.state = {{outer.left, outer.top, logical(client.right, dpi), logical(client.bottom, dpi)}, true, false};
  g_memory.known = true;
}

void save() {
  if (g_memory.known && !g_memory.file.empty()) save_window_state(g_memory.file, g_memory.state);
}

struct Monitors {
  std::vector<HMONITOR> handles;
  std::vector<WindowRect> work;
  std::size_t primary = 0;
};

BOOL CALLBACK add_monitor(HMONITOR m, HDC, LPRECT, LPARAM data) {
  auto* all = reinterpret_cast<Monitors*>(data);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(m, &info)) return TRUE;
  // Taken before the push, so it is the index this monitor is about to get; a monitor skipped
  // above enters neither vector, which keeps them in step.
  if (info.dwFlags & MONITORINFOF_PRIMARY) all->primary = all->work.size();
  all->handles.push_back(m);
  all->work.push_back({info.rcWork.left, info.rcWork.top, info.rcWork.right - info.rcWork.left,
                       info.rcWork.bottom - info.rcWork.top});
  return TRUE;
}

UINT monitor_dpi(HMONITOR m) {
  UINT x = 96;
  UINT y = 96;
  if (FAILED(GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) return 96;
  return x;
}

}  // namespace

bool restore_window_place(Application& app, HWND w, const WindowConfig& config, const std::filesystem::path& file) {
  g_memory.file = file;
  app.add_message_hook([w](UINT message, WPARAM wparam, LPARAM, LRESULT&) {
    switch (message) {
      case WM_EXITSIZEMOVE:
      case WM_SIZE:
      case WM_MOVE:
        follow(w);
        break;
      case WM_SHOWWINDOW:
        // Sent before the window is hidden, so follow still finds it visible.
        if (!wparam) {
          follow(w);
          save();
        }
        break;
      case WM_DESTROY:
        save();
        break;
      default:
        break;
    }
    return false;  // the shell handles every message as before
  });
  const std::optional<WindowState> saved = file.empty() ? std::nullopt : load_window_state(file);
  if (!saved) return false;
  Monitors monitors;
  EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&monitors));
  if (monitors.work.empty()) return false;

  // The monitor it was on (its top-left corner, a little inside), or the primary one.
  POINT corner{saved->normal.x + 8, saved->normal.y + 8};
  // Null when no monitor holds the point; the loop is then skipped and the primary index stands.
  HMONITOR on = MonitorFromPoint(corner, MONITOR_DEFAULTTONULL);
  std::size_t index = monitors.primary;
  for (std::size_t i = 0; on && i < monitors.handles.size(); ++i)
    if (monitors.handles[i] == on) index = i;
  const UINT dpi = monitor_dpi(monitors.handles[index]);
  const FrameInsets f = insets(w, dpi);
  // In that monitor's physical pixels, frame included.
  WindowState outer = *saved;
  // At 144 dpi, a saved width of 1000 becomes 1500, or 1516 with 8-pixel borders.
  outer.normal.width = scale_for_dpi(saved->normal.width, dpi) + f.left + f.right;
  outer.normal.height = scale_for_dpi(saved->normal.height, dpi) + f.top + f.bottom;
  if (!on) outer.normal.x = outer.normal.y = -1000000;  // its monitor is gone: overlaps none
  const std::vector<WindowRect> areas{monitors.work[index]};
  const WindowPlacement place = place_window(
      outer, areas, 0,
      {scale_for_dpi(config.min_width, dpi) + f.left + f.right, scale_for_dpi(config.min_height, dpi) + f.top + f.bottom},
      {scale_for_dpi(config.width, dpi) + f.left + f.right, scale_for_dpi(config.height, dpi) + f.top + f.bottom});
  SetWindowPos(w, nullptr, place.rect.x, place.rect.y, place.rect.width, place.rect.height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // A window first shown maximised gets only its flag from follow, so its normal place must come
  // from here.
  g_memory.state = *saved;
  g_memory.known = true;
  return place.maximized;
}

}  // namespace tandrel::shell_windows
