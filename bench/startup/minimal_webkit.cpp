// The floor under the host: a GTK window with one WebKitGTK view showing a one-line page, set up
// the way the host sets up its view by default (no accelerated compositing, no DMA-BUF
// renderer), and nothing else. bench/startup measures it beside the host and Chromium. With
// TANDREL_TIMING_LOG=1 it writes the host's timing log for the phases the two have in common, so
// that the bench can set them side by side.
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell_gtk/timing_log.h"

namespace {
constexpr const char* kPage =
    "<!doctype html><html lang=\"zh-CN\"><meta charset=\"utf-8\"><title>Tandrel</title>"
    "<body style=\"margin:0;font-family:sans-serif\"><h1 style=\"margin:0;padding:40px;color:#fff;"
    "background:rgb(37,99,235)\">Tandrel</h1></body></html>";
}

namespace timing = tandrel::shell::timing;

int main(int argc, char** argv) {
  timing::mark("host code running");
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  timing::mark("GTK ready");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_move(GTK_WINDOW(window), 200, 100);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  timing::watch(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), WEBKIT_WEB_VIEW(view),
                webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)));
  timing::mark("web view created");
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  timing::mark("load requested");
  gtk_widget_show_all(window);
  timing::mark("window shown");
  timing::mark("main loop running");
  gtk_main();
  return 0;
}
