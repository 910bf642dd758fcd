#include "shell_windows/window_placement.h"

#include <algorithm>

namespace tandrel::shell_windows {

int scale_for_dpi(int logical, unsigned dpi) {
  if (dpi == 0) dpi = 96;
  const long long scaled = static_cast<long long>(logical) * dpi;
  return static_cast<int>((scaled + 48) / 96);
}

Rect centred_window(int width, int height, unsigned dpi, const FrameInsets& frame, const Rect& work_area) {
  // A window larger than the work area (a small screen at a high scale) is cut to it, so that
  // its title bar and borders stay reachable; the minimum size may still make it larger.
  const int outer_w = std::min(scale_for_dpi(width, dpi) + frame.left + frame.right, work_area.width());
  const int outer_h = std::min(scale_for_dpi(height, dpi) + frame.top + frame.bottom, work_area.height());
  Rect r;
  r.left = work_area.left + (work_area.width() - outer_w) / 2;
  r.top = work_area.top + (work_area.height() - outer_h) / 2;
  r.right = r.left + outer_w;
  r.bottom = r.top + outer_h;
  return r;
}

}  // namespace tandrel::shell_windows
