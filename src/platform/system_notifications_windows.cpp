// Windows has no notification service a program without a window could use: the window shell
// shows its tray icon's balloons instead. Here every call answers that notifications are
// unavailable.
#include "platform/system_notifications.h"

namespace tandrel::platform {

struct SystemNotifications::State {};

SystemNotifications::SystemNotifications(NotificationSource, Activated, std::string) {}

SystemNotifications::~SystemNotifications() = default;

std::string SystemNotifications::show(const std::string&, const std::string&) {
  return std::string(kNotificationsUnavailable) + " (the program has no window to show them from)";
}

}  // namespace tandrel::platform
