// The freedesktop notification service (org.freedesktop.Notifications) through GIO's GDBus.
#include "platform/system_notifications.h"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <gio/gio.h>

namespace tandrel::platform {

namespace {

// Sends desktop notifications over D-Bus and reports clicks on them back to the program. The
// constructor connects to the bus and, if a click callback was given, subscribes to two signals; a
// failed connection is kept as text for show() to return. show() asks once what the service
// supports, sends the notification and remembers the id it gets back. on_signal matches incoming
// signals against those ids, calling the callback for a click and dropping the id on a close. Both
// sides share State, whose mutex guards the ids and the cached markup answer.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Sent as the action key in show() and compared in on_signal, so both ends must use the same
// string.
constexpr const char* kDefaultAction = "default";
// A service that answers at all answers at once; this only bounds a hung one.
constexpr int kCallTimeoutMs = 5000;
// Notifications of ours a click is still taken for (older ones have long left the screen).
constexpr std::size_t kRememberedIds = 64;

// Strips the D-Bus error name that GDBus puts in front of a remote message, changing the error in
// place. The caller still owns the error and must clear it after taking the text.
std::string error_text(GError* error) {
  if (!error) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message ? error->message : "unknown error";
}

// True when nobody owns the service's name on the bus, as opposed to a service that failed or
// timed out; show() words its answer by this difference.
bool means_no_service(const GError* error) {
  return error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                   g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
}

}  // namespace

// Owned through a shared_ptr by SystemNotifications, while the signal subscriptions hold weak_ptrs
// to it. The fields above the mutex are set in the constructor and only read afterwards, so they
// need no lock.
struct SystemNotifications::State {
  NotificationSource source;
  Activated on_activated;
  GDBusConnection* bus = nullptr;
  std::string bus_error;
  guint action_subscription = 0;
  guint closed_subscription = 0;

  std::mutex mutex;
  std::deque<guint32> shown;            // ids the service gave our notifications, newest last
  std::optional<bool> body_markup;      // whether the service reads markup in bodies

  bool is_ours(guint32 id) {
    std::lock_guard lock(mutex);
    for (guint32 x : shown)
      if (x == id) return true;
    return false;
  }
  void forget(guint32 id) {
    std::lock_guard lock(mutex);
    for (auto it = shown.begin(); it != shown.end(); ++it) {
      if (*it == id) {
        shown.erase(it);
        return;
      }
    }
  }
  // Drops the oldest ids beyond the limit: with 64 remembered, a 65th pushes out the first, and a
  // click on that one is then ignored.
  void remember(guint32 id) {
    std::lock_guard lock(mutex);
    shown.push_back(id);
    while (shown.size() > kRememberedIds) shown.pop_front();
  }

  // Unsubscribes before giving up the connection reference, since the bus may be shared and live
  // on. A subscription id of 0 means none was made.
  ~State() {
    if (bus) {
      if (action_subscription) g_dbus_connection_signal_unsubscribe(bus, action_subscription);
      if (closed_subscription) g_dbus_connection_signal_unsubscribe(bus, closed_subscription);
      g_object_unref(bus);
    }
  }
};

namespace {

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
               GVariant* parameters, gpointer data);

}  // namespace

SystemNotifications::SystemNotifications(NotificationSource source, Activated on_activated, std::string bus_address)
    : state_(std::make_shared<State>()) {
  state_->source = std::move(source);
  state_->on_activated = std::move(on_activated);
  GError* error = nullptr;
  if (bus_address.empty()) {
    state_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  } else {
    state_->bus = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (!state_->bus) {
    state_->bus_error = error_text(error);
    g_clear_error(&error);
    return;
  }
  if (!state_->on_activated) return;  // nobody to tell about clicks: no need to listen
  for (const char* member : {"ActionInvoked", "NotificationClosed"}) {
    // Each subscription gets its own heap-allocated weak_ptr, deleted by the lambda below when
    // GDBus drops the subscription. A shared_ptr here would keep State alive through its own
    // subscription, and ~State would never run to unsubscribe.
    auto* weak = new std::weak_ptr<State>(state_);
    const guint id = g_dbus_connection_signal_subscribe(
        state_->bus, kService, kInterface, member, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, weak,
        [](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); });
    (std::string(member) == "ActionInvoked" ? state_->action_subscription : state_->closed_subscription) = id;
  }
}

SystemNotifications::~SystemNotifications() = default;

namespace {

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
               GVariant* parameters, gpointer data) {
  // Holding the locked pointer keeps State alive until the handler returns; it is null if the
  // object has already gone.
  auto state = static_cast<std::weak_ptr<SystemNotifications::State>*>(data)->lock();
  if (!state) return;
  // The type is checked first because g_variant_get requires a matching format. "&s" borrows the
  // string from parameters, so action is not freed.
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // The service's signals can also concern other programs' notifications, hence the id check.
    // is_ours() releases the mutex before returning, so the callback may itself call show().
    if (g_strcmp0(action, kDefaultAction) == 0 && state->is_ours(id) && state->on_activated) {
      try {
        state->on_activated();
      } catch (...) {
        // A GLib callback: nothing unwinds through it.
      }
    }
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    state->forget(id);
  }
}

}  // namespace

std::string SystemNotifications::show(const std::string& title, const std::string& body) {
  State& s = *state_;
  if (!s.bus) return std::string(kNotificationsUnavailable) + " (no session bus: " + s.bus_error + ")";

  std::optional<bool> markup;
  {
    // Held just for the copy, so the blocking bus call below never runs under the mutex. Two
    // threads may both find it unset and both ask.
    std::lock_guard lock(s.mutex);
    markup = s.body_markup;
  }
  GError* error = nullptr;
  if (!markup) {
    GVariant* caps = g_dbus_connection_call_sync(s.bus, kService, kPath, kInterface, "GetCapabilities", nullptr,
                                                 G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                 nullptr, &error);
    if (!caps) {
      const bool missing = means_no_service(error);
      const std::string why = error_text(error);
      g_clear_error(&error);
      // A failure leaves body_markup unset, so the next show() asks again and can succeed once a
      // service has started.
      if (missing) return kNotificationsUnavailable;
      return "the notification service did not answer: " + why;
    }
    bool has_markup = false;
    GVariantIter* iter = nullptr;
    const gchar* cap = nullptr;
    g_variant_get(caps, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &cap)) {
      if (g_strcmp0(cap, "body-markup") == 0) has_markup = true;
    }
    g_variant_iter_free(iter);
    g_variant_unref(caps);
    markup = has_markup;
    std::lock_guard lock(s.mutex);
    s.body_markup = has_markup;
  }

  // Plain text stays plain: a service that reads markup in bodies gets its special characters
  // escaped; the summary is never read as markup.
  const std::string shown_body = *markup ? escape_notification_markup(body) : body;
  GVariantBuilder actions;
  // Actions travel as a flat list of key and label pairs: here the default key followed by its
  // label.
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", s.source.open_label.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(s.source.desktop_entry.c_str()));
  // The 0 replaces no earlier notification and the -1 leaves the display time to the service.
  // g_variant_new consumes both builders, and the call below takes the floating args even when it
  // fails, so none of them is released here.
  GVariant* args = g_variant_new("(susssasa{sv}i)", s.source.app_name.c_str(), 0u, s.source.icon.c_str(),
                                 title.c_str(), shown_body.c_str(), &actions, &hints, -1);
  GVariant* answer = g_dbus_connection_call_sync(s.bus, kService, kPath, kInterface, "Notify", args,
                                                 G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                 nullptr, &error);
  if (!answer) {
    const bool missing = means_no_service(error);
    const std::string why = error_text(error);
    g_clear_error(&error);
    if (missing) return kNotificationsUnavailable;
    return "the notification service refused it: " + why;
  }
  guint32 id = 0;
  g_variant_get(answer, "(u)", &id);
  g_variant_unref(answer);
  // Without this, on_signal would not recognise a click on this notification as ours.
  s.remember(id);
  return {};
}

}  // namespace tandrel::platform
