#include "shell_gtk/rendering_policy.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tandrel::shell {

namespace {

// The unsigned char conversions matter: isspace and tolower are undefined for the negative values
// a plain char can hold.
std::string normalised(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

RenderingPolicy choose_rendering(const char* requested, const char* dmabuf_setting) {
  RenderingPolicy p;
  const std::string want = normalised(requested ? requested : "");
  if (want == "gpu") {
    p.compositing = true;
  } else if (!want.empty() && want != "cpu" && want != "auto") {
    // Unset or blank input stays silent; "Vulkan" keeps the CPU default and is quoted as typed.
    p.note = std::string(kRenderingVariable) + "=" + (requested ? requested : "") +
             " is not one of cpu, gpu or auto: drawing with the CPU";
  }
  // The user's own word on the DMA-BUF renderer always wins, even an empty one.
  p.disable_dmabuf_renderer = !p.compositing && dmabuf_setting == nullptr;
  return p;
}

bool ui_process_without_egl(const RenderingPolicy& policy, const DisplayEnvironment& env) {
  if (policy.compositing) return false;
  // Any word of the user's on EGL vendors, even an empty one, is theirs to keep.
  if (env.egl_vendor_files || env.egl_vendor_dirs) return false;
  // GDK_BACKEND is a comma-separated list tried in order; GTK takes the first that opens.
  const std::string backends = normalised(env.gdk_backend ? env.gdk_backend : "");
  const std::string first = backends.substr(0, backends.find(','));
  if (first == "x11") return true;
  if (!first.empty() && first != "*") return false;  // wayland, broadway, or a word GTK may know
  // No choice made: GTK opens Wayland when the session offers it.
  const std::string wayland = normalised(env.wayland_display ? env.wayland_display : "");
  return wayland.empty();
}

}  // namespace tandrel::shell
