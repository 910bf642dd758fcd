// How the web view draws, chosen before GTK and WebKit start. Pure logic, no GTK: the window
// shell applies the result (web_settings.h).
//
// By default the view paints without accelerated compositing: the interface is flat pages with a
// few small CSS animations, which the CPU paints well, and compositing costs a GL stack in every
// WebKit process (in software GL: shader compilation on the first start and more than 100 MiB).
// TANDREL_RENDERING=gpu asks for compositing on the GPU; TANDREL_RENDERING=cpu (or auto, or
// nothing) keeps the default.
//
// WebKit's DMA-BUF renderer shows a blank window with some GPU drivers and compositors; without
// compositing it has nothing to do, so it is turned off unless the user's environment already
// says whether to use it (WEBKIT_DISABLE_DMABUF_RENDERER). With compositing asked for, WebKit
// keeps its own choice: on X11 that renderer is the only way it composites.
//
// Without compositing the window's process draws nothing with GL, yet WebKit opens an EGL display
// there all the same, and with Mesa that loads a GL driver and LLVM (about 10 MiB written, 50 MiB
// resident) for nothing. The web process does need EGL. So, on X11 and without compositing, the
// window's process makes its first EGL call with an empty vendor list (libglvnd then loads no
// driver for the rest of the process's life) and puts the variable back before any web process
// is started; GDK's own GL (GLX on X11, which would load the same driver) is off for that process
// too (GDK_GL=disable while GTK starts, unless the user set GDK_GL). Elsewhere nothing changes: with compositing, on Wayland (GDK itself may draw with
// EGL there), when the user chose EGL vendors, and with an EGL library that is not libglvnd (it
// ignores the variable and opens its driver as before).
#pragma once

#include <string>

namespace tandrel::shell {

inline constexpr const char* kRenderingVariable = "TANDREL_RENDERING";
inline constexpr const char* kDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr const char* kEglVendorFilesVariable = "__EGL_VENDOR_LIBRARY_FILENAMES";
inline constexpr const char* kEglVendorDirsVariable = "__EGL_VENDOR_LIBRARY_DIRS";

struct RenderingPolicy {
  bool compositing = false;               // hardware acceleration policy "always" when true, "never" otherwise
  bool disable_dmabuf_renderer = false;   // set WEBKIT_DISABLE_DMABUF_RENDERER=1 before WebKit starts
  std::string note;                       // a line for the user when TANDREL_RENDERING was not understood
  bool ui_without_gl = false;             // the window's process loads no GL driver (set by the shell)
  bool gdk_gl_set_for_start = false;      // GDK_GL=disable was set for GTK's start, to be taken back
};

// `requested`: the value of TANDREL_RENDERING (nullptr when unset); `dmabuf_setting`: the value
// of WEBKIT_DISABLE_DMABUF_RENDERER (nullptr when unset).
RenderingPolicy choose_rendering(const char* requested, const char* dmabuf_setting);

// What decides whether the window's process may go without an EGL driver; each member is the
// value of the variable of that name, nullptr when unset.
struct DisplayEnvironment {
  const char* gdk_backend = nullptr;       // GDK_BACKEND
  const char* wayland_display = nullptr;   // WAYLAND_DISPLAY
  const char* egl_vendor_files = nullptr;  // __EGL_VENDOR_LIBRARY_FILENAMES
  const char* egl_vendor_dirs = nullptr;   // __EGL_VENDOR_LIBRARY_DIRS
};

// True when the window's process should load no EGL driver: no compositing, GTK on X11, and no
// EGL vendor choice of the user's.
bool ui_process_without_egl(const RenderingPolicy& policy, const DisplayEnvironment& env);

}  // namespace tandrel::shell
