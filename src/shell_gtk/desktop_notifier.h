// The desktop's own notifications for the window: shown through the freedesktop notification
// service; a click on one brings the window forward (shown, un-minimised, focused) and then tells
// the page, which opens its notification center.
#pragma once

#include <memory>

#include "core/desktop_notifier.h"
#include "platform/system_notifications.h"
#include "shell_gtk/application.h"

namespace tandrel::shell {

class ShellNotifier : public DesktopNotifier {
 public:
  // Made on the UI thread: clicks are handled on its event loop. `app` must outlive it.
  explicit ShellNotifier(Application& app);
  std::string show(const std::string& title, const std::string& body) override;

 private:
  std::unique_ptr<platform::SystemNotifications> system_;
};

}  // namespace tandrel::shell
