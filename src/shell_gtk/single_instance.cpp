#include "shell_gtk/single_instance.h"

#include <cstdio>
#include <cstdlib>

#include <gio/gio.h>

#include "shell_gtk/application.h"

namespace tandrel::shell {

namespace {

constexpr const char* kBusName = "com.tandrel.desktop";
constexpr const char* kObjectPath = "/com/tandrel/desktop";
constexpr const char* kInterface = "org.freedesktop.Application";
constexpr int kCallTimeoutMs = 2000;
// org.freedesktop.DBus.RequestName: fail instead of queueing; its answers.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// Only Activate is offered; calls of anything else are refused by GDBus itself, and so are
// arguments of another type.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

struct Claim {
  GDBusConnection* bus = nullptr;
  guint registration = 0;
  bool owned = false;
  ActivateFn on_activate;
};

Claim g_claim;  // lives as long as the process

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Activate") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "only Activate is offered");
    return;
  }
  // What another process sends is untrusted: of the platform data only a start-up id of
  // plausible form is taken.
  std::string startup_id;
  GVariant* data = g_variant_get_child_value(parameters, 0);
  const gchar* id = nullptr;
  if (g_variant_lookup(data, "desktop-startup-id", "&s", &id) && id && plausible_startup_id(id)) startup_id = id;
  g_variant_unref(data);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_claim.on_activate) g_claim.on_activate(startup_id);
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {nullptr}};

// RequestName's answer, or 0 when the call failed.
guint32 request_name(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kBusName, kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "tandrel-desktop: cannot own %s on the session bus (%s); running on its own\n", kBusName,
                 error ? error->message : "unknown error");
    g_clear_error(&error);
    return 0;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer;
}

void ask_first_to_show(GDBusConnection* bus) {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
  const char* startup = std::getenv("DESKTOP_STARTUP_ID");
  if (startup && plausible_startup_id(startup))
    g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kInterface, "Activate",
                                                g_variant_new("(a{sv})", &data), nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  // It stays the only one all the same: a second window would be worse than none coming forward.
  std::fprintf(stderr, "tandrel-desktop: the running instance did not answer (%s)\n",
               error ? error->message : "unknown error");
  g_clear_error(&error);
}

}  // namespace

void present_main_window(Application& app, const std::string& startup_id) {
  GtkWindow* window = app.find_window("main");
  if (!window) return;
  if (!startup_id.empty()) gtk_window_set_startup_id(window, startup_id.c_str());
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

bool plausible_startup_id(const std::string& id) {
  if (id.empty() || id.size() > 256) return false;
  for (const unsigned char c : id)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

InstanceRole claim_instance(bool ask_to_show, ActivateFn on_activate) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return InstanceRole::Alone;
  }
  // The object first, so that a call arriving as soon as the name is ours finds it.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_claim.on_activate = std::move(on_activate);
  g_claim.registration = node ? g_dbus_connection_register_object(bus, kObjectPath, node->interfaces[0], &kVTable,
                                                                  nullptr, nullptr, nullptr)
                              : 0;
  if (node) g_dbus_node_info_unref(node);
  const guint32 answer = request_name(bus);
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
    g_claim.bus = bus;  // the shared connection, kept for the process
    g_claim.owned = true;
    return InstanceRole::First;
  }
  if (g_claim.registration) g_dbus_connection_unregister_object(bus, g_claim.registration);
  g_claim.registration = 0;
  g_claim.on_activate = nullptr;
  if (answer == 0) {
    g_object_unref(bus);
    return InstanceRole::Alone;
  }
  if (ask_to_show) ask_first_to_show(bus);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return InstanceRole::HandedOver;
}

void release_instance() {
  if (!g_claim.bus) return;
  if (g_claim.registration) g_dbus_connection_unregister_object(g_claim.bus, g_claim.registration);
  g_claim.registration = 0;
  if (g_claim.owned) {
    GVariant* reply = g_dbus_connection_call_sync(
        g_claim.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        nullptr);
    if (reply) g_variant_unref(reply);
    g_claim.owned = false;
  }
}

}  // namespace tandrel::shell
