#include "shell_gtk/window_memory.h"

#include <optional>
#include <vector>

#include <gdk/gdkx.h>

#include "core/window_state.h"
#include "shell_gtk/application.h"

namespace tandrel::shell {

namespace {

// One main window per process: what is known of its place, and where it is kept.
struct Memory {
  std::filesystem::path file;
  WindowState state;
  bool known = false;       // a place to save (saved before, or seen since)
  bool maximized = false;
  bool iconified = false;
  bool fullscreen = false;
};

Memory g_memory;

bool positions_known(GtkWindow* window) {
  // Wayland keeps the windows' places to itself: only X11 tells them and lets them be set.
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
}

void follow(GtkWindow* window) {
  if (!gtk_widget_get_visible(GTK_WIDGET(window))) return;
  if (g_memory.maximized || g_memory.iconified || g_memory.fullscreen) return;
  WindowState& s = g_memory.state;
  gtk_window_get_size(window, &s.normal.width, &s.normal.height);
  s.has_position = positions_known(window);
  if (s.has_position) gtk_window_get_position(window, &s.normal.x, &s.normal.y);
  g_memory.known = true;
}

gboolean on_configure(GtkWidget* w, GdkEvent*, gpointer) {
  follow(GTK_WINDOW(w));
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
  const GdkWindowState now = event->new_window_state;
  g_memory.maximized = (now & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  g_memory.iconified = (now & GDK_WINDOW_STATE_ICONIFIED) != 0;
  g_memory.fullscreen = (now & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    g_memory.state.maximized = g_memory.maximized;
    g_memory.known = true;
  }
  return FALSE;
}

// The place as the X server has it now: the last configure event may not have been handled yet
// (a move just before Quit or SIGTERM).
void ask_server(GtkWindow* window) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window));
  if (!g || !positions_known(window) || g_memory.maximized || g_memory.iconified || g_memory.fullscreen) return;
  WindowRect r;
  gdk_window_get_root_origin(g, &r.x, &r.y);
  gdk_window_get_geometry(g, nullptr, nullptr, &r.width, &r.height);
  if (r.width <= 0 || r.height <= 0) return;
  g_memory.state.normal = r;
  g_memory.state.has_position = true;
  g_memory.known = true;
}

void save(GtkWidget* w, gpointer) {
  follow(GTK_WINDOW(w));
  if (g_memory.known) ask_server(GTK_WINDOW(w));
  if (g_memory.known && !g_memory.file.empty()) save_window_state(g_memory.file, g_memory.state);
}

std::vector<WindowRect> work_areas(GdkDisplay* display, std::size_t& primary) {
  std::vector<WindowRect> areas;
  primary = 0;
  GdkMonitor* main = gdk_display_get_primary_monitor(display);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (!m) continue;
    GdkRectangle r;
    gdk_monitor_get_workarea(m, &r);
    if (r.width <= 0 || r.height <= 0) continue;
    if (m == main) primary = areas.size();
    areas.push_back({r.x, r.y, r.width, r.height});
  }
  return areas;
}

}  // namespace

void restore_window_place(GtkWindow* window, const WindowConfig& config, const std::filesystem::path& file) {
  g_memory.file = file;
  std::optional<WindowState> saved = file.empty() ? std::nullopt : load_window_state(file);
  if (saved && !positions_known(window)) saved->has_position = false;
  std::size_t primary = 0;
  const std::vector<WindowRect> areas = work_areas(gtk_widget_get_display(GTK_WIDGET(window)), primary);
  const WindowPlacement place = place_window(saved, areas, primary, {config.min_width, config.min_height},
                                             {config.width, config.height});
  gtk_window_set_default_size(window, place.rect.width, place.rect.height);
  if (place.has_position) {
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_move(window, place.rect.x, place.rect.y);
  } else {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (place.maximized) gtk_window_maximize(window);
  if (saved) {
    g_memory.state = {place.rect, place.has_position, place.maximized};
    g_memory.known = true;
  }
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), nullptr);
  g_signal_connect(window, "hide", G_CALLBACK(save), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(save), nullptr);
}

}  // namespace tandrel::shell
