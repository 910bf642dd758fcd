// One instance per user and desktop session. The first start owns the session-bus name
// com.tandrel.desktop (the launcher entry's id) and answers org.freedesktop.Application's
// Activate on /com/tandrel/desktop by bringing its window forward; a later start asks it to and
// ends. Without a session bus every start runs on its own.
#pragma once

#include <functional>
#include <string>

namespace tandrel::shell {

class Application;

enum class InstanceRole {
  First,       // this process owns the name: it runs
  HandedOver,  // another one does: it was asked to show its window (unless told not to); end
  Alone,       // no session bus, or the bus refused the name: run without one
};

// Called on the UI loop for each Activate; `startup_id` is the launcher's start-up notification
// id (empty when none, or when what came was not one).
using ActivateFn = std::function<void(const std::string& startup_id)>;

// Claims the name. `ask_to_show` false (a start at log-in) hands over without asking anything.
InstanceRole claim_instance(bool ask_to_show, ActivateFn on_activate);

// Gives the name back at once (before the program is replaced by another version), so that the
// next start does not find it taken. Safe to call when it was never claimed.
void release_instance();

// What an Activate does: the main window shown, un-minimised and focused (with the launcher's
// start-up id, so that the desktop lets it come forward). UI thread only.
void present_main_window(Application& app, const std::string& startup_id);

// The bounds a start-up notification id is held to before it reaches the window system.
bool plausible_startup_id(const std::string& id);

}  // namespace tandrel::shell
