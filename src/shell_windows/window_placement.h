// Where the main window goes and how large it is, in physical pixels: the configured client size
// (logical pixels) scaled to the monitor's DPI, plus the frame, centred in the monitor's work area
// and cut to it when it would not fit. Plain code; the shell fills in the frame insets and the work area.
#pragma once

namespace tandrel::shell_windows {

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// How far the frame (title bar, borders) reaches beyond the client area on each side.
struct FrameInsets {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// `logical` pixels at `dpi` (96 is 100 %), rounded to the nearest pixel.
int scale_for_dpi(int logical, unsigned dpi);

// The outer rectangle of a window whose client area is width x height logical pixels.
Rect centred_window(int width, int height, unsigned dpi, const FrameInsets& frame, const Rect& work_area);

}  // namespace tandrel::shell_windows
