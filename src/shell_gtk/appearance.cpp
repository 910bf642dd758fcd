/*
 * Decides between dark and light and applies the result to GTK's settings and the web view's
 * background. The desktop's colour-scheme setting is asked first, and the GTK theme's name only
 * when that setting doesn't exist. Changes requested through follow_appearance are applied later,
 * from the main loop.
 */
#include "shell_gtk/appearance.h"

#include <cctype>
#include <string>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "shell_gtk/application.h"

namespace tandrel::shell {

namespace {

// The page background of each look (the palette's gray-50), so that the view and the page that
// replaces it are one colour.
constexpr GdkRGBA kDarkBackground{11 / 255.0, 15 / 255.0, 20 / 255.0, 1.0};
constexpr GdkRGBA kLightBackground{249 / 255.0, 250 / 255.0, 251 / 255.0, 1.0};

// Sets known once the key has been read, so that a false result can mean either "not dark" or "no
// such setting".
bool gnome_prefers_dark(bool* known) {
  *known = false;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  // g_settings_new aborts the program when the schema isn't installed, and reading a missing key
  // is fatal too, hence both checks first.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return false;
  bool dark = false;
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    gchar* scheme = g_settings_get_string(settings, "color-scheme");
    *known = true;
    dark = scheme && std::string(scheme) == "prefer-dark";
    g_free(scheme);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return dark;
}

bool theme_is_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  for (char& c : theme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string suffix = "-dark";
  // "Adwaita-dark" matches; a theme named just "-dark" doesn't, since something must precede the
  // suffix.
  return theme.size() > suffix.size() && theme.compare(theme.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool system_prefers_dark() {
  bool known = false;
  const bool dark = gnome_prefers_dark(&known);
  // A known scheme other than "prefer-dark" means light, even under a dark theme.
  return known ? dark : theme_is_dark();
}

void apply_window_appearance(WebKitWebView* view, bool dark) {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    // Set only when it changes: each set reloads GTK's theme (about 10 ms of this thread), even
    // to the value it already had.
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    if ((now != FALSE) != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }
  if (view) webkit_web_view_set_background_color(view, dark ? &kDarkBackground : &kLightBackground);
}

// Queues a single update and returns; app must still exist when it runs. The view and the system's
// preference are read at that moment, not at the time of the call.
void follow_appearance(Application& app, Appearance appearance) {
  struct Change {
    Application* app;
    Appearance appearance;
  };
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* change = static_cast<Change*>(data);
        apply_window_appearance(change->app->main_view(),
                                appearance_is_dark(change->appearance, system_prefers_dark()));
        // The callback owns the change and runs once, as G_SOURCE_REMOVE drops the source.
        delete change;
        return G_SOURCE_REMOVE;
      },
      new Change{&app, appearance});
}

}  // namespace tandrel::shell
