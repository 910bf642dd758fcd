#include "shell_gtk/update_quit.h"

#include <memory>
#include <utility>

#include "shell_gtk/single_instance.h"
#include "shell_gtk/tray_icon.h"

namespace tandrel::shell {

namespace {

struct Request {
  Application* app;
  std::function<void()> after;
};

// UI thread only.
std::function<void()> g_after_quit;
bool g_loop_ended = false;

gboolean take_over(gpointer p) {
  std::unique_ptr<Request> request(static_cast<Request*>(p));
  // A quit that began first wins: the new version waits for the next start.
  if (g_loop_ended || !request->app->running() || g_after_quit) return G_SOURCE_REMOVE;
  g_after_quit = std::move(request->after);
  request->app->exit(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

void quit_for_update(Application& app, std::function<void()> after) {
  // Handled on the UI loop; once the loop has ended the request is never looked at.
  g_idle_add(take_over, new Request{&app, std::move(after)});
}

void run_after_quit() {
  g_loop_ended = true;
  if (!g_after_quit) return;
  remove_tray();
  release_instance();
  std::function<void()> after = std::move(g_after_quit);
  after();
}

}  // namespace tandrel::shell
