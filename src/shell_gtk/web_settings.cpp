#include "shell_gtk/web_settings.h"

#include <dlfcn.h>

#include <cstdio>

namespace tandrel::shell {

namespace {

// libglvnd reads its vendor list once, at the first EGL call of the process: made with an empty
// list, that call leaves this process without any EGL driver, while the variable is gone again
// before a web process inherits the environment.
void load_no_egl_driver() {
  void* egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL);  // WebKit links it: already here
  if (!egl) return;
  using QueryString = const char* (*)(void* display, int name);
  auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"));
  if (query) {
    constexpr int kEglExtensions = 0x3055;  // EGL_EXTENSIONS of EGL_NO_DISPLAY: the vendors' list
    g_setenv(kEglVendorFilesVariable, "", TRUE);
    (void)query(nullptr, kEglExtensions);
    g_unsetenv(kEglVendorFilesVariable);
  }
  // The handle stays open: unloading libEGL under WebKit would leave it calling into nothing.
}

}  // namespace

RenderingPolicy prepare_rendering() {
  RenderingPolicy policy = choose_rendering(g_getenv(kRenderingVariable), g_getenv(kDmabufVariable));
  if (!policy.note.empty()) std::fprintf(stderr, "tandrel-desktop: %s\n", policy.note.c_str());
  if (policy.disable_dmabuf_renderer) g_setenv(kDmabufVariable, "1", FALSE);
  DisplayEnvironment display;
  display.gdk_backend = g_getenv("GDK_BACKEND");
  display.wayland_display = g_getenv("WAYLAND_DISPLAY");
  display.egl_vendor_files = g_getenv(kEglVendorFilesVariable);
  display.egl_vendor_dirs = g_getenv(kEglVendorDirsVariable);
  if (ui_process_without_egl(policy, display)) {
    load_no_egl_driver();
    policy.ui_without_gl = true;
    if (!g_getenv("GDK_GL")) {
      g_setenv("GDK_GL", "disable", TRUE);  // read once, by gtk_init
      policy.gdk_gl_set_for_start = true;
    }
  }
  return policy;
}

void rendering_started(const RenderingPolicy& policy) {
  if (policy.gdk_gl_set_for_start) g_unsetenv("GDK_GL");
}

WebKitWebContext* new_web_context(WebKitWebsiteDataManager* manager) {
  // One page of our own: past 200 MB the web process starts releasing caches (its default is
  // a share of the machine's memory), and polls every 10 s instead of 30.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 200);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 10.0);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  // No memory cache of resources: every asset is compiled in and served from memory already.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void tune_web_settings(WebKitSettings* settings, const RenderingPolicy& policy) {
  webkit_settings_set_hardware_acceleration_policy(
      settings, policy.compositing ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_2d_canvas_acceleration(settings, policy.compositing ? TRUE : FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_spatial_navigation(settings, FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, FALSE);
}

}  // namespace tandrel::shell
