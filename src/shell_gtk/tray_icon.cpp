#include "shell_gtk/tray_icon.h"

#include <cstring>
#include <memory>
#include <string>

#include <libayatana-appindicator/app-indicator.h>

#include "core/tray_menu.h"
#include "core/window_watch.h"

namespace tandrel::shell {

namespace {

constexpr const char* kIndicatorId = "com.tandrel.desktop";
constexpr const char* kIconName = "tandrel-desktop";

// The GTK side of the window operations the tray handlers use.
class GtkMainWindow : public tray::Window {
 public:
  explicit GtkMainWindow(GtkWindow* w) : w_(w) {}
  std::optional<bool> is_visible() override { return gtk_widget_get_visible(GTK_WIDGET(w_)) != FALSE; }
  bool hide() override {
    gtk_widget_hide(GTK_WIDGET(w_));
    return true;
  }
  bool show() override {
    gtk_widget_show(GTK_WIDGET(w_));
    return true;
  }
  bool unminimize() override {
    gtk_window_deiconify(w_);
    return true;
  }
  bool set_focus() override {
    gtk_window_present(w_);
    return true;
  }

 private:
  GtkWindow* w_;
};

class GtkWindowOps : public tray::WindowOps {
 public:
  explicit GtkWindowOps(Application& app) : app_(app) {}
  tray::Window* find_window(std::string_view label) override {
    GtkWindow* w = app_.find_window(std::string(label));
    if (!w) return nullptr;
    window_ = std::make_unique<GtkMainWindow>(w);
    return window_.get();
  }
  void exit(int code) override { app_.exit(code); }

 private:
  Application& app_;
  std::unique_ptr<GtkMainWindow> window_;
};

struct Tray {
  Application* app;
  GtkWindowOps ops;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
};

Tray* g_tray = nullptr;  // lives as long as the process

void on_menu_item(GtkMenuItem* item, gpointer) {
  window_watch::Busy busy("a tray menu item");
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tandrel-item-id"));
  if (g_tray && id) tray::handle_menu_event(g_tray->ops, id);
}

// AppIndicator offers no left click on Linux; the activation it does pass on (the secondary
// activate of the StatusNotifierItem, a middle click on most panels) stands for it. The call is
// taken off the session bus before the library sees it, answered, and handled on the UI loop.
gboolean on_secondary_activate(gpointer data) {
  window_watch::Busy busy("the tray icon's activation");
  auto* call = static_cast<GDBusMessage*>(data);
  GDBusMessage* reply = g_dbus_message_new_method_reply(call);
  GDBusConnection* bus = G_DBUS_CONNECTION(g_object_get_data(G_OBJECT(call), "tandrel-bus"));
  if (bus) g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(call);
  if (g_tray) {
    tray::handle_icon_event(g_tray->ops, {tray::IconEventKind::Click, tray::MouseButton::Left,
                                          tray::ButtonState::Up});
  }
  return G_SOURCE_REMOVE;
}

GDBusMessage* bus_filter(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return message;
  }
  const char* iface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  const std::string own_path = std::string("/org/ayatana/NotificationItem/") + kIndicatorId;
  // The library exports the item under its id with characters other than [A-Za-z0-9_] replaced.
  std::string exported = own_path;
  for (std::size_t i = std::strlen("/org/ayatana/NotificationItem/"); i < exported.size(); ++i) {
    if (!g_ascii_isalnum(exported[i]) && exported[i] != '_') exported[i] = '_';
  }
  if (!iface || !member || !path || std::strcmp(iface, "org.kde.StatusNotifierItem") != 0 ||
      (path != own_path && path != exported) ||
      (std::strcmp(member, "SecondaryActivate") != 0 && std::strcmp(member, "XAyatanaSecondaryActivate") != 0)) {
    return message;
  }
  g_object_set_data_full(G_OBJECT(message), "tandrel-bus", g_object_ref(bus), g_object_unref);
  g_idle_add(on_secondary_activate, message);  // takes our reference
  return nullptr;
}

// The indicator takes its image from a file: the default window icon, written where only this
// user reads it.
std::string write_icon_file(GdkPixbuf* icon) {
  gchar* dir = g_build_filename(g_get_user_runtime_dir(), kIndicatorId, nullptr);
  const std::string folder = dir;
  g_free(dir);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    throw ShellError("cannot create the tray icon folder " + folder);
  }
  const std::string file = folder + "/" + kIconName + ".png";
  GError* error = nullptr;
  if (!gdk_pixbuf_save(icon, file.c_str(), "png", &error, nullptr)) {
    const std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw ShellError("cannot write the tray icon: " + why);
  }
  return folder;
}

}  // namespace

void create_tray(Application& app) {
  auto* t = new Tray{&app, GtkWindowOps(app)};

  // 1-2: the menu and its items, in order.
  t->menu = gtk_menu_new();
  for (const tray::MenuItem& item : tray::menu_items()) {
    GtkWidget* w = gtk_menu_item_new_with_label(std::string(item.text).c_str());
    g_object_set_data_full(G_OBJECT(w), "tandrel-item-id", g_strndup(item.id.data(), item.id.size()), g_free);
    gtk_widget_set_sensitive(w, item.enabled);
    g_signal_connect(w, "activate", G_CALLBACK(on_menu_item), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(t->menu), w);
  }
  gtk_widget_show_all(t->menu);

  // 3: the application's default window icon.
  GList* icons = gtk_window_get_default_icon_list();
  if (!icons) {
    delete t;
    throw ShellError("the application has no default window icon for the tray");
  }
  GdkPixbuf* largest = GDK_PIXBUF(g_list_last(icons)->data);
  std::string folder;
  try {
    folder = write_icon_file(largest);
  } catch (...) {
    g_list_free(icons);
    delete t;
    throw;
  }
  g_list_free(icons);

  // 4: the indicator with the image, the menu, the title that panels show as its tooltip.
  t->indicator = app_indicator_new_with_path(kIndicatorId, kIconName,
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
  if (!t->indicator) {
    delete t;
    throw ShellError("cannot create the tray icon");
  }
  app_indicator_set_icon_full(t->indicator, kIconName, std::string(tray::kTooltip).c_str());
  app_indicator_set_title(t->indicator, std::string(tray::kTooltip).c_str());
  app_indicator_set_menu(t->indicator, GTK_MENU(t->menu));
  app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_ACTIVE);

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    g_dbus_connection_add_filter(bus, bus_filter, nullptr, nullptr);
    g_object_unref(bus);  // the shared connection stays open for the indicator
  }
  g_tray = t;
}

void remove_tray() {
  if (!g_tray || !g_tray->indicator) return;
  // The indicator unregisters its item and gives its bus name back as it goes.
  app_indicator_set_status(g_tray->indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_clear_object(&g_tray->indicator);
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
}

}  // namespace tandrel::shell
