// show_notification {title, body}: one notification through the desktop's own notifications
// (the freedesktop service on Linux, the tray icon's balloon in the Windows window).
//
// Both texts are required and taken as plain text: control characters become spaces (line
// breaks stay in the body), and they are cut on a character boundary to kMaxNotificationTitle
// and kMaxNotificationBody characters, ending in "…" where something was cut. An async command:
// the system's service is asked on a thread of its own, never on the window's event loop. It
// answers null once the system took the notification and rejects with
// "Notification not shown: " and the reason otherwise (for a desktop without a notification
// service: "notifications are unavailable: ...").
#pragma once

#include <memory>
#include <string>

#include "core/command_registry.h"
#include "core/desktop_notifier.h"

namespace tandrel {

inline constexpr std::size_t kMaxNotificationTitle = 100;
inline constexpr std::size_t kMaxNotificationBody = 300;
inline constexpr const char* kNotificationNotShown = "Notification not shown: ";

// Installs `show_notification` over `notifier`, which must outlive every call.
void register_show_notification(CommandRegistry& registry, DesktopNotifier& notifier);

// A notifier without a window (tandrel-invoke): the system's notification service where there
// is one a program can reach without a window (Linux), clicks changing nothing; elsewhere it
// answers that notifications are unavailable. `bus_address` empty: the session bus.
std::unique_ptr<DesktopNotifier> make_windowless_notifier(std::string bus_address = {});

}  // namespace tandrel
