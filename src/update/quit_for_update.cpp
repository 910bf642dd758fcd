/*
 * Keeps one process-wide hook behind a mutex, replaced by the setter and copied out for each call.
 */
#include "update/quit_for_update.h"

#include <mutex>

namespace tandrel::update {

namespace {

std::mutex g_mutex;
QuitForUpdate g_hook;

}  // namespace

void set_quit_for_update(QuitForUpdate hook) {
  std::lock_guard hold(g_mutex);
  g_hook = std::move(hook);
}

bool quit_for_update(StartInstaller start) {
  QuitForUpdate hook;
  {
    std::lock_guard hold(g_mutex);
    // The copy lets the hook run unlocked, so it can call set_quit_for_update without deadlock.
    hook = g_hook;
  }
  if (!hook) return false;
  hook(std::move(start));
  return true;
}

}  // namespace tandrel::update
