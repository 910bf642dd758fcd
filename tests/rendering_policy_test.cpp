/*
 * Checks two decisions about drawing, each as a table of inputs and expected results.
 * choose_rendering() turns two environment values into a RenderingPolicy, and
 * ui_process_without_egl() combines a policy with the display settings. The values are passed in
 * as plain pointers, so the tests never touch the real environment; null stands for an unset
 * variable and is often treated differently from an empty one.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell_gtk/rendering_policy.h"

namespace tandrel::shell {
namespace {

TEST(RenderingPolicy, ChoosesCompositingAndTheDmabufRendererFromTheEnvironment) {
  struct Case {
    const char* requested;  // TANDREL_RENDERING
    const char* dmabuf;     // WEBKIT_DISABLE_DMABUF_RENDERER
    bool compositing;
    bool disable_dmabuf;
    bool note;
  };
  // The request is trimmed and compared without regard to case, so " CPU\n" equals "cpu"; empty
  // and "auto" mean the default. Once the second variable is set, even to "", disable_dmabuf stays
  // false so that the user's value is left alone. Only an unrecognised request produces a note.
  const Case cases[] = {
      {nullptr, nullptr, false, true, false},  // the default: CPU, the renderer off
      {"", nullptr, false, true, false},
      {"cpu", nullptr, false, true, false},
      {"auto", nullptr, false, true, false},
      {" CPU\n", nullptr, false, true, false},
      {"gpu", nullptr, true, false, false},     // WebKit keeps its own choice of renderer
      {"GPU", nullptr, true, false, false},
      {nullptr, "0", false, false, false},       // the user's word wins, whatever it is
      {nullptr, "", false, false, false},
      {nullptr, "1", false, false, false},
      {"gpu", "1", true, false, false},
      {"fast", nullptr, false, true, true},      // not understood: the safe default, said aloud
      {"gpu please", nullptr, false, true, true},
  };
  for (const Case& c : cases) {
    // Null is replaced before use, since building a std::string from a null pointer is undefined.
    const std::string where = std::string("requested=") + (c.requested ? c.requested : "(unset)") +
                              " dmabuf=" + (c.dmabuf ? c.dmabuf : "(unset)");
    const RenderingPolicy p = choose_rendering(c.requested, c.dmabuf);
    EXPECT_EQ(p.compositing, c.compositing) << where;
    EXPECT_EQ(p.disable_dmabuf_renderer, c.disable_dmabuf) << where;
    EXPECT_EQ(!p.note.empty(), c.note) << where;
    // The note must quote the rejected word. The rows that expect one have a non-null request,
    // which find() needs.
    if (c.note) {
      EXPECT_NE(p.note.find(c.requested), std::string::npos) << where;
    }
  }
}

TEST(RenderingPolicy, LeavesTheWindowsProcessWithoutEglOnlyOnX11WithoutCompositing) {
  struct Case {
    bool compositing;
    const char* gdk_backend;
    const char* wayland_display;
    const char* vendor_files;
    const char* vendor_dirs;
    bool without_egl;
  };
  // The first backend listed decides: "x11,wayland" gives true under Wayland, while "wayland,x11"
  // gives false even with no Wayland display. "*" decides nothing and, like an unset value, leaves
  // it to WAYLAND_DISPLAY, where empty counts as unset. For the vendor variables it is the
  // reverse: being set at all, even to "", gives false.
  const Case cases[] = {
      {false, nullptr, nullptr, nullptr, nullptr, true},        // an X11 session
      {false, nullptr, "", nullptr, nullptr, true},
      {false, nullptr, "wayland-0", nullptr, nullptr, false},   // GTK opens Wayland
      {false, "x11", "wayland-0", nullptr, nullptr, true},      // asked for X11 under Wayland
      {false, " X11 ", "wayland-0", nullptr, nullptr, true},
      {false, "x11,wayland", "wayland-0", nullptr, nullptr, true},
      {false, "wayland,x11", nullptr, nullptr, nullptr, false},
      {false, "wayland", nullptr, nullptr, nullptr, false},
      {false, "broadway", nullptr, nullptr, nullptr, false},
      {false, "*", nullptr, nullptr, nullptr, true},
      {false, "*", "wayland-0", nullptr, nullptr, false},
      {true, nullptr, nullptr, nullptr, nullptr, false},        // compositing draws with EGL here
      {true, "x11", nullptr, nullptr, nullptr, false},
      {false, nullptr, nullptr, "/usr/share/glvnd/egl_vendor.d/50_mesa.json", nullptr, false},
      {false, nullptr, nullptr, "", nullptr, false},            // the user's word, even empty
      {false, nullptr, nullptr, nullptr, "/opt/egl", false},
  };
  auto shown = [](const char* v) { return std::string(v ? v : "(unset)"); };
  for (const Case& c : cases) {
    // Only compositing is filled in, being the one policy field this table varies.
    RenderingPolicy policy;
    policy.compositing = c.compositing;
    DisplayEnvironment env;
    env.gdk_backend = c.gdk_backend;
    env.wayland_display = c.wayland_display;
    env.egl_vendor_files = c.vendor_files;
    env.egl_vendor_dirs = c.vendor_dirs;
    EXPECT_EQ(ui_process_without_egl(policy, env), c.without_egl)
        << "compositing=" << c.compositing << " GDK_BACKEND=" << shown(c.gdk_backend)
        << " WAYLAND_DISPLAY=" << shown(c.wayland_display) << " files=" << shown(c.vendor_files)
        << " dirs=" << shown(c.vendor_dirs);
  }
}

}  // namespace
}  // namespace tandrel::shell
