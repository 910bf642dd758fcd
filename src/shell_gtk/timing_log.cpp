/*
 * Prints start-up phases to stderr on one time scale that begins when the process was created.
 * Host phases are measured on the boot-time clock; page phases arrive as wall-clock times through
 * a script message and are shifted by the same start instant expressed in wall time. Both forms of
 * that instant, and whether the log is on, sit in one static record built on first use and
 * constant from then on.
 */
#include "shell_gtk/timing_log.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace tandrel::shell::timing {

namespace {

constexpr const char* kVariable = "TANDREL_TIMING_LOG";
// Must match the handler name spelled out in kPageScript, or the script finds no channel and
// returns without posting.
constexpr const char* kHandler = "tandrelTiming";

// Boot time keeps counting through a suspend, like the start time in /proc, so the two can be
// subtracted.
double boottime_ms() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double realtime_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// When the kernel created this process, on the boot-time clock (field 22 of /proc/self/stat, in
// clock ticks: a 10 ms resolution on most systems). Falls back to the first call's time.
double process_start_boottime_ms(double now) {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Field 2 is the command name in parentheses and may itself hold spaces or ')', so counting
  // starts after the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return now;
  const char* p = stat.c_str() + close + 2;  // field 3 onwards
  // Each pass skips one field: 19 passes move p from field 3 to field 22.
  for (int field = 3; field < 22 && *p; ++field) {
    p = std::strchr(p, ' ');
    if (!p) return now;
    ++p;
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  // At 100 ticks per second, 12345 ticks become 123450 ms.
  const double start = std::strtod(p, nullptr) * 1e3 / static_cast<double>(ticks > 0 ? ticks : 100);
  return start > 0 && start <= now ? start : now;
}

struct Clock {
  bool on = false;
  double start_boot = 0;  // process start, boot-time clock
  double start_real = 0;  // the same instant on the wall clock (the page's timeOrigin is one)
};

const Clock& clock() {
  static const Clock c = [] {
    Clock k;
    const char* v = std::getenv(kVariable);
    // A non-empty value other than exactly "0" turns the log on, so "false" does too.
    k.on = v && *v && std::strcmp(v, "0") != 0;
    // The two clocks are read back to back so that they stand for the same instant.
    const double boot = boottime_ms();
    const double real = realtime_ms();
    k.start_boot = process_start_boottime_ms(boot);
    // With boot 5000, start_boot 4800 and real 1000000, the process is 200 ms old and start_real
    // is 999800.
    k.start_real = real - (boot - k.start_boot);
    return k;
  }();
  return c;
}

void write_line(double ms, std::string_view phase) {
  // The explicit length is needed because a string_view need not end in a null character.
  std::fprintf(stderr, "tandrel-timing %11.3f ms  %.*s\n", ms, static_cast<int>(phase.size()), phase.data());
}

// Posts "<name> <epoch ms>" for the page's phases; the times are the page's own clock.
constexpr const char* kPageScript = R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tandrelTiming;
  if (!channel) return;
  const post = (name, t) => channel.postMessage(name + ' ' + (performance.timeOrigin + t));
  document.addEventListener('DOMContentLoaded', () => post('DOMContentLoaded', performance.now()), { once: true });
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) post(e.name, e.startTime);
    }).observe({ type: 'paint', buffered: true });
  } catch (e) { /* no paint timing here */ }
  const frame = () => requestAnimationFrame(() => post('first frame with content', performance.now()));
  const watch = new MutationObserver(() => {
    const root = document.getElementById('root');
    if (root && root.firstElementChild) { watch.disconnect(); frame(); }
  });
  watch.observe(document, { childList: true, subtree: true });
})();
)JS";

void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string s(text);
  g_free(text);
  // Phase names may hold spaces, as "first frame with content" does, so the time is whatever
  // follows the last one.
  const auto space = s.rfind(' ');
  if (space == std::string::npos) return;
  const double epoch = std::strtod(s.c_str() + space + 1, nullptr);
  write_line(epoch - clock().start_real, "page: " + s.substr(0, space));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  switch (event) {
    case WEBKIT_LOAD_STARTED: mark("load started"); break;
    case WEBKIT_LOAD_REDIRECTED: mark("load redirected"); break;
    case WEBKIT_LOAD_COMMITTED: mark("load committed"); break;
    case WEBKIT_LOAD_FINISHED: mark("load finished"); break;
  }
}

void on_web_process_launch(WebKitWebContext*, gpointer) { mark("web process launching"); }

gboolean on_first_draw(GtkWidget* widget, cairo_t*, gpointer) {
  mark("first draw of the web view");
  // Leaves only the first draw logged; the function and the null data must match those given when
  // connecting.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&on_first_draw), nullptr);
  return FALSE;
}

}  // namespace

bool enabled() { return clock().on; }

void mark(std::string_view phase) {
  if (!enabled()) return;
  write_line(boottime_ms() - clock().start_boot, phase);
}

void bridge_call(std::string_view command) {
  // Checked before mark() does so again, to avoid building the string while the log is off.
  if (!enabled()) return;
  mark("bridge: " + std::string(command));
}

// Call before the interface is loaded: a script added later misses the document already started.
void watch(WebKitWebContext* context, WebKitWebView* view, WebKitUserContentManager* content) {
  if (!enabled()) return;
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_web_process_launch), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(on_first_draw), nullptr);
  // Connected before the handler is registered, so no message can arrive without a listener.
  g_signal_connect(content, (std::string("script-message-received::") + kHandler).c_str(),
                   G_CALLBACK(on_page_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kHandler);
  // Injected at document start so that the listeners are in place before DOMContentLoaded fires
  // and the root element fills.
  WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace tandrel::shell::timing
