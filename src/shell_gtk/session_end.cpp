#include "shell_gtk/session_end.h"

#include <csignal>
#include <string>
#include <utility>

#include <glib-unix.h>

#include "core/host_log.h"

namespace tandrel::shell {

namespace {

struct EndSignal {
  Application* app;
  const char* name;
};

gboolean on_end_signal(gpointer p) {
  const auto* signal = static_cast<const EndSignal*>(p);
  if (signal->app->running()) hostlog::write("end", std::string(signal->name) + ": ending as Quit does");
  signal->app->exit(0);
  return G_SOURCE_CONTINUE;  // a second signal while ending changes nothing
}

}  // namespace

void quit_on_end_signals(Application& app) {
  const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [number, name] : signals)
    g_unix_signal_add(number, on_end_signal, new EndSignal{&app, name});  // lives as long as the process
}

}  // namespace tandrel::shell
