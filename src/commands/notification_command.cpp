/*
 * Turns a show_notification call into one blocking show() on a detached thread. The handler bounds
 * both texts and claims a slot on the calling thread, so refusals are answered there at once;
 * otherwise the worker replies after show() returns or throws. Worker threads share the notifier
 * by reference and the slot counter by shared ownership.
 */
#include "commands/notification_command.h"

#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#include "platform/system_notifications.h"

namespace tandrel {

namespace {

// Notifications being handed to the system at once; more are refused rather than queued (the
// interface shows a few a minute).
constexpr int kMaxInFlight = 4;

// Also true for an empty string. Tabs need no check here because bounding has already turned
// control characters into spaces.
bool blank(const std::string& s) { return s.find_first_not_of(" \n") == std::string::npos; }

class WindowlessNotifier : public DesktopNotifier {
 public:
  explicit WindowlessNotifier(std::string bus_address)
      : system_(platform::NotificationSource{}, {}, std::move(bus_address)) {}
  std::string show(const std::string& title, const std::string& body) override { return system_.show(title, body); }

 private:
  platform::SystemNotifications system_;
};

}  // namespace

std::unique_ptr<DesktopNotifier> make_windowless_notifier(std::string bus_address) {
  return std::make_unique<WindowlessNotifier>(std::move(bus_address));
}

void register_show_notification(CommandRegistry& registry, DesktopNotifier& notifier) {
  // Shared ownership keeps the counter alive for detached threads even if the registered handler
  // is destroyed first.
  auto in_flight = std::make_shared<std::atomic<int>>(0);
  registry.add({"show_notification", CommandKind::Async,
                {{"title", ArgType::RequiredText}, {"body", ArgType::RequiredText}}, {},
                [&notifier, in_flight](const Args& args, Reply reply) {
                  std::string title = platform::bounded_plain_text(args.required("title"), kMaxNotificationTitle, false);
                  std::string body = platform::bounded_plain_text(args.required("body"), kMaxNotificationBody, true);
                  // Checked after bounding, so a title made only of control characters is refused
                  // too; a blank body is let through.
                  if (blank(title)) {
                    reply(CommandOutcome::reject(std::string(kNotificationNotShown) + "the title is empty"));
                    return;
                  }
                  // Adding before testing stops two callers from both taking the last slot. With 4
                  // in flight, fetch_add returns 4, so this call gives its increment back and is
                  // refused.
                  if (in_flight->fetch_add(1) >= kMaxInFlight) {
                    in_flight->fetch_sub(1);
                    reply(CommandOutcome::reject(std::string(kNotificationNotShown) +
                                                 "too many notifications at once"));
                    return;
                  }
                  // The system's service may take a moment (or hang until its timeout): never on
                  // the caller's thread, which is the window's event loop in the host.
                  std::thread([&notifier, in_flight, reply, title = std::move(title), body = std::move(body)] {
                    CommandOutcome outcome;
                    // An exception leaving a detached thread would terminate the process, so each
                    // one becomes a rejection.
                    try {
                      const std::string why = notifier.show(title, body);
                      // An empty string from show() means success; other text is the reason for
                      // failure.
                      outcome = why.empty() ? CommandOutcome::answer(nullptr)
                                            : CommandOutcome::reject(kNotificationNotShown + why);
                    } catch (const std::exception& e) {
                      outcome = CommandOutcome::reject(kNotificationNotShown + std::string(e.what()));
                    } catch (...) {
                      outcome = CommandOutcome::reject(std::string(kNotificationNotShown) + "unknown error");
                    }
                    // The slot is freed before replying, so a caller that reacts with another
                    // notification doesn't find this one still counted.
                    in_flight->fetch_sub(1);
                    reply(std::move(outcome));
                  }).detach();
                }});
}

}  // namespace tandrel
