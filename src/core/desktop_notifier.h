// System notifications, as each desktop offers them. The window shells implement it so that a
// click on a notification brings the window forward at the notification center; tandrel-invoke
// has a plain implementation without a window.
#pragma once

#include <string>

namespace tandrel {

// The DOM event a shell delivers on `window` after a click on one of its notifications has
// shown and focused the window; the interface opens its notification center on it.
inline constexpr const char* kOpenNotificationsEvent = "tandrel-open-notifications";

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // Shows one notification. Title and body are plain text (never markup), already bounded by the
  // caller. Returns an empty string once the system took it, else the reason it was not shown
  // (for example that the desktop has no notification service).
  virtual std::string show(const std::string& title, const std::string& body) = 0;
};

}  // namespace tandrel
