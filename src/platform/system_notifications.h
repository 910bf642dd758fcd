// The desktop's own notifications, as the operating system offers them to a program without a
// window of its own: on Linux the freedesktop notification service (org.freedesktop.Notifications
// on the session bus, through GIO's GDBus); on Windows nothing (the window shell shows its tray
// icon's balloons instead), so every call answers that notifications are unavailable there.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tandrel::platform {

// Who we are to the notification service.
struct NotificationSource {
  std::string app_name = "Tandrel";
  std::string icon = "com.tandrel.desktop";           // the installed icon's name
  std::string desktop_entry = "com.tandrel.desktop";  // the launcher entry, without ".desktop"
  std::string open_label = "打开";                     // the default action's label
};

class SystemNotifications {
 public:
  // Called when the owner clicks one of the notifications shown through this object (the
  // service's "default" action). It runs on the main context that was the thread's default when
  // the object was made (the window's event loop in the host).
  using Activated = std::function<void()>;

  // `bus_address` empty: the session bus. Connects at once; a bus that cannot be reached makes
  // every show() answer that notifications are unavailable.
  explicit SystemNotifications(NotificationSource source = {}, Activated on_activated = {},
                               std::string bus_address = {});
  ~SystemNotifications();
  SystemNotifications(const SystemNotifications&) = delete;
  SystemNotifications& operator=(const SystemNotifications&) = delete;

  // Shows one notification. `title` and `body` are plain text; whatever the service would read
  // as markup is escaped. Blocks until the service answered (a few seconds at most). Returns an
  // empty string once the service took it, else the reason, which begins with
  // kNotificationsUnavailable when there is no service at all. Safe to call from any thread.
  std::string show(const std::string& title, const std::string& body);

  struct State;  // the system's side

 private:
  std::shared_ptr<State> state_;
};

// The reason show() gives when the desktop has no notification service.
inline constexpr const char* kNotificationsUnavailable =
    "notifications are unavailable: the desktop has no notification service";

// `text` cut to at most `max_chars` characters (code points), on a character boundary, ending
// in "…" when something was cut. Control characters become spaces, except line breaks where
// `keep_line_breaks` is true. Invalid UTF-8 bytes become U+FFFD.
std::string bounded_plain_text(const std::string& text, std::size_t max_chars, bool keep_line_breaks);

// `text` with &, < and > written as entities (the freedesktop service's body markup).
std::string escape_notification_markup(const std::string& text);

}  // namespace tandrel::platform
