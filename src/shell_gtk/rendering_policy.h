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
#pragma once

#include <string>

namespace tandrel::shell {

inline constexpr const char* kRenderingVariable = "TANDREL_RENDERING";
inline constexpr const char* kDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

struct RenderingPolicy {
  bool compositing = false;               // hardware acceleration policy "always" when true, "never" otherwise
  bool disable_dmabuf_renderer = false;   // set WEBKIT_DISABLE_DMABUF_RENDERER=1 before WebKit starts
  std::string note;                       // a line for the user when TANDREL_RENDERING was not understood
};

// `requested`: the value of TANDREL_RENDERING (nullptr when unset); `dmabuf_setting`: the value
// of WEBKIT_DISABLE_DMABUF_RENDERER (nullptr when unset).
RenderingPolicy choose_rendering(const char* requested, const char* dmabuf_setting);

}  // namespace tandrel::shell
