#include "shell_gtk/session_end.h"

#include <csignal>

#include <glib-unix.h>

namespace tandrel::shell {

namespace {

gboolean on_end_signal(gpointer p) {
  static_cast<Application*>(p)->exit(0);
  return G_SOURCE_CONTINUE;  // a second signal while ending changes nothing
}

}  // namespace

void quit_on_end_signals(Application& app) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_end_signal, &app);
}

}  // namespace tandrel::shell
