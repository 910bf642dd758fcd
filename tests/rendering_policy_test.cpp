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
    const std::string where = std::string("requested=") + (c.requested ? c.requested : "(unset)") +
                              " dmabuf=" + (c.dmabuf ? c.dmabuf : "(unset)");
    const RenderingPolicy p = choose_rendering(c.requested, c.dmabuf);
    EXPECT_EQ(p.compositing, c.compositing) << where;
    EXPECT_EQ(p.disable_dmabuf_renderer, c.disable_dmabuf) << where;
    EXPECT_EQ(!p.note.empty(), c.note) << where;
    if (c.note) {
      EXPECT_NE(p.note.find(c.requested), std::string::npos) << where;
    }
  }
}

}  // namespace
}  // namespace tandrel::shell
