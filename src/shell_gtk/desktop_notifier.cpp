/*
 * Forwards each notification to the platform's notification service and routes clicks on them back
 * to the application, which it holds by reference.
 */
#include "shell_gtk/desktop_notifier.h"

namespace tandrel::shell {

ShellNotifier::ShellNotifier(Application& app)
    : system_(std::make_unique<platform::SystemNotifications>(
          platform::NotificationSource{}, [&app] { app.present_notifications(); })) {}

std::string ShellNotifier::show(const std::string& title, const std::string& body) {
  return system_->show(title, body);
}

}  // namespace tandrel::shell
