#include "shell_gtk/application.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <variant>

#include <sys/random.h>

#include <libsoup/soup.h>

#include "core/assets.h"
#include "core/bridge_protocol.h"
#include "core/desktop_notifier.h"
#include "shell_gtk/bridge_script.h"
#include "core/embedded.h"
#include "core/window_watch.h"
#include "core/host_log.h"
#include "shell_gtk/timing_log.h"
#include "shell_gtk/web_settings.h"
#include "shell_gtk/window_memory.h"

#ifndef TANDREL_DEV_URL
#define TANDREL_DEV_URL ""
#endif

namespace tandrel::shell {

namespace {

constexpr const char* kIdentifier = "com.tandrel.desktop";
// The page reaches the host through window.webkit.messageHandlers.<this>.
constexpr const char* kMessageHandler = "tandrel";

std::thread::id g_ui_thread;

// What every bridge message of the app's top document begins with (see bridge_script()): 32
// random hexadecimal digits, new for each run.
const std::string& bridge_key() {
  static const std::string key = [] {
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
      const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw ShellError("no random bytes for the command bridge");
      got += static_cast<std::size_t>(n);
    }
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
    return out;
  }();
  return key;
}

// Which page a bridge call came from: it changes whenever another document takes the view (a
// load, or a reload after the web process died). Answers to calls of an earlier page are
// dropped, never handed to the page showing now. UI thread only.
unsigned g_page_generation = 0;

// Shown when the interface keeps taking its web process down.
constexpr const char* kGaveUpTitle = "The interface stopped unexpectedly";
constexpr const char* kGaveUpText =
    "It stopped several times in a row and is not loaded again. Quit Tandrel and start it "
    "again; if this keeps happening, please report it.";

// Replaces the web view with a native message: with the view gone, WebKit starts no further web
// process for it.
gboolean show_native_failure(gpointer p) {
  window_watch::Busy busy("the native failure text");
  auto* self = static_cast<Application*>(p);
  GtkWidget* window = GTK_WIDGET(self->find_window("main"));
  WebKitWebView* view = self->main_view();
  if (!window || !view) return G_SOURCE_REMOVE;
  self->forget_view();
  gtk_widget_destroy(GTK_WIDGET(view));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_start(box, 48);
  gtk_widget_set_margin_end(box, 48);
  gtk_widget_set_margin_top(box, 48);
  gtk_widget_set_valign(box, GTK_ALIGN_START);
  GtkWidget* title = gtk_label_new(nullptr);
  gchar* markup = g_markup_printf_escaped("<span size=\"x-large\" weight=\"bold\">%s</span>", kGaveUpTitle);
  gtk_label_set_markup(GTK_LABEL(title), markup);
  g_free(markup);
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  GtkWidget* text = gtk_label_new(kGaveUpText);
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(box);
  return G_SOURCE_REMOVE;
}

#ifdef TANDREL_AUTOMATION
constexpr bool kAutomation = true;
#else
constexpr bool kAutomation = false;
#endif
#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

template <typename T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFree<gchar>>;

// One bridge call waiting for its answer. Owned by whoever delivers the answer, on the UI thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCValue* message;  // keeps the JavaScript context of the reply alive
  unsigned generation = g_page_generation;

  PendingReply(WebKitScriptMessageReply* r, JSCValue* m)
      : reply(webkit_script_message_reply_ref(r)), message(JSC_VALUE(g_object_ref(m))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(message);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

// Hands the answer's JSON text to the page. Runs inside GLib callbacks: nothing may escape it.
void send_text(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& text) noexcept {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// The page's wrapper expects {"ok": value} or {"error": text}, as JSON text.
void send_answer(WebKitScriptMessageReply* reply, JSCValue* message, const CommandOutcome& outcome) noexcept {
  send_text(reply, message, bridge::encode_answer(outcome));
}

// A first look at a message text, taken in JavaScript without copying the text out: its length
// in UTF-16 code units when it begins with `key`, -1 when it does not, -2 when it cannot be
// read. Each unit takes at least one byte in UTF-8, so a message longer than the bridge's limit
// in units is over it in bytes too. UI thread only.
double keyed_message_units(JSCValue* message, const std::string& key) {
  static constexpr const char* kProbe = "tandrel-message-probe";
  JSCContext* context = jsc_value_get_context(message);
  auto* probe = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), kProbe));
  if (!probe) {
    probe = jsc_context_evaluate(context, "(text, key) => (text.startsWith(key) ? text.length : -1)", -1);
    if (!probe || !jsc_value_is_function(probe)) {
      if (probe) g_object_unref(probe);
      jsc_context_clear_exception(context);
      return -2;
    }
    g_object_set_data_full(G_OBJECT(context), kProbe, probe, g_object_unref);
  }
  JSCValue* units = jsc_value_function_call(probe, JSC_TYPE_VALUE, message, G_TYPE_STRING, key.c_str(), G_TYPE_NONE);
  const double out = units && jsc_value_is_number(units) ? jsc_value_to_double(units) : -2;
  if (units) g_object_unref(units);
  return out;
}

void send_error(WebKitScriptMessageReply* reply, JSCValue* message, std::string text) noexcept {
  send_answer(reply, message, CommandOutcome::reject(std::move(text)));
}

std::string data_dir(const char* base) {
  GString_ p(g_build_filename(base, kIdentifier, nullptr));
  return p.get();
}

// The application's default window icon, from the PNGs compiled in. Without one the start fails.
void install_default_icon() {
  GList* list = nullptr;
  for (const embedded::Icon& icon : embedded::icons()) {
    if (icon.png.empty()) continue;
    GBytes* bytes = g_bytes_new_static(icon.png.data(), icon.png.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    if (!pixbuf) {
      const std::string why = error ? error->message : "unknown error";
      g_clear_error(&error);
      g_list_free_full(list, g_object_unref);
      throw ShellError("the application icon " + std::string(icon.name) + " does not decode: " + why);
    }
    list = g_list_append(list, pixbuf);
  }
  if (!list) throw ShellError("the application has no default window icon");
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
}

}  // namespace

WindowConfig default_window_config() {
  WindowConfig c;
  c.dev_url = TANDREL_DEV_URL;
  return c;
}

Application::Application() {
  timing::mark("host code running");
  rendering_ = prepare_rendering();  // before GTK and WebKit read their environment
  // The identifier names the windows to the desktop: X11's WM_CLASS (both parts) and Wayland's
  // app id, which the launcher entry com.tandrel.desktop.desktop matches. The program name goes
  // first, so that GDK's own client leader window carries it too; GTK's start-up sets the class
  // from it, so the class follows.
  g_set_prgname(kIdentifier);
  if (!gtk_init_check(nullptr, nullptr)) {
    throw ShellError("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  rendering_started(rendering_);
  gdk_set_program_class(kIdentifier);
  g_set_application_name("Tandrel");
  g_ui_thread = std::this_thread::get_id();
  // Development (a debug build, or one that loads a development address) and automation builds
  // log any piece of work on this thread that takes longer than the watch's limit.
  window_watch::enable(kAutomation || kDebugBuild || std::string_view(TANDREL_DEV_URL) != "");
  timing::mark("GTK ready");
}

Application::~Application() {
  if (window_) gtk_widget_destroy(window_);
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
}

void Application::register_link_opener() { link_opener_ = true; }

bool Application::open_external(const std::string& uri) const {
  if (!link_opener_) return false;
  GString_ scheme(g_uri_parse_scheme(uri.c_str()));
  if (!scheme) return false;
  const std::string s = scheme.get();
  if (s != "http" && s != "https" && s != "mailto") return false;
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  g_clear_error(&error);  // nothing to show it to: the link simply does not open
  return ok;
}

GtkWindow* Application::find_window(const std::string& label) const {
  return window_ && label == config_.label ? GTK_WINDOW(window_) : nullptr;
}

void Application::exit(int code) {
  exit_code_ = code;
  if (running_) {
    running_ = false;
    gtk_main_quit();
  }
}

void Application::start_loading(const WindowConfig& config) {
  if (view_) throw ShellError("the interface is already loading");
  config_ = config;
  create_view();
  // The web process starts with the load: ask for it before the window is built and mapped, so
  // that the two overlap.
  load_interface();
}

int Application::run(const WindowConfig& config) {
  if (view_ == nullptr) {
    start_loading(config);
  } else {
    std::string dev_url = std::move(config_.dev_url);  // the address the view was given
    config_ = config;
    config_.dev_url = std::move(dev_url);
  }
  install_default_icon();
  create_window();
  if (setup_ && !setup_done_) {
    setup_timer_ = g_timeout_add(kSetupAtLatestMs, [](gpointer p) -> gboolean {
      auto* self = static_cast<Application*>(p);
      self->setup_timer_ = 0;
      self->run_setup();
      return G_SOURCE_REMOVE;
    }, this);
  }

  running_ = true;
  timing::mark("main loop running");
  gtk_main();
  running_ = false;
  if (setup_timer_ != 0) g_source_remove(setup_timer_);
  setup_timer_ = 0;
  if (window_) gtk_widget_destroy(window_);
  if (setup_failure_) std::rethrow_exception(setup_failure_);
  return exit_code_;
}

void Application::run_setup() {
  if (setup_done_ || !setup_ || !running_) return;
  setup_done_ = true;
  if (setup_timer_ != 0) g_source_remove(setup_timer_);
  setup_timer_ = 0;
  window_watch::Busy busy("the setup hook");
  try {
    setup_(*this);
    timing::mark("setup done");
  } catch (...) {
    // Not through GLib's C frames: run() throws it once the loop has ended.
    setup_failure_ = std::current_exception();
    this->exit(1);
  }
}

void Application::create_window() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, config_.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
  // The minimum is the content's: a size request on the view holds on X11 and on Wayland alike,
  // where window geometry hints would also count the client-side title bar and shadow.
  gtk_widget_set_size_request(GTK_WIDGET(view_), config_.min_width, config_.min_height);
  restore_window_place(GTK_WINDOW(window_), config_, config_.state_file);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window_), TRUE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (config_.start_hidden) {
    // Everything inside is ready to be shown; the window itself waits for the tray.
    gtk_widget_show_all(GTK_WIDGET(view_));
    timing::mark("window made (hidden)");
    return;
  }
  gtk_widget_show_all(window_);
  timing::mark("window shown");
}

void Application::create_view() {
  const std::string data = data_dir(g_get_user_data_dir());
  const std::string cache = data_dir(g_get_user_cache_dir());
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = new_web_context(manager);
  g_object_unref(manager);

  // Our scheme is a secure context (local storage, crypto.randomUUID) that may use CORS.
  webkit_web_context_register_uri_scheme(context_, std::string(assets::kScheme).c_str(),
                                         on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(assets::kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(assets::kScheme).c_str());

#ifdef TANDREL_AUTOMATION
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
#endif

  content_ = webkit_user_content_manager_new();
  const std::string pattern = (config_.dev_url.empty() ? std::string(assets::kAppOrigin)
                                                       : assets::origin_of(config_.dev_url)) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(bridge_key()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler,
                                                                               nullptr)) {
    throw ShellError("cannot register the command bridge");
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_,
                                       "is-controlled-by-automation", kAutomation ? TRUE : FALSE,
                                       nullptr));
  // Only our own pages run here, and every new window they ask for is handed to the system
  // browser by the navigation guard: let window.open reach it also outside a click handler.
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // The inspector only where the interface is being developed.
  webkit_settings_set_enable_developer_extras(settings, config_.dev_url.empty() ? FALSE : TRUE);
  tune_web_settings(settings, rendering_);
  timing::watch(context_, view_, content_);
  timing::mark("web view created");
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
#ifdef TANDREL_AUTOMATION
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
#endif
}

void Application::load_interface() {
  const std::string uri = config_.dev_url.empty() ? std::string(assets::kEntryUri) : config_.dev_url;
  webkit_web_view_load_uri(view_, uri.c_str());
  timing::mark("load requested");
}

void Application::present_notifications() {
  if (!window_) return;
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
  if (!view_) return;
  const std::string script = std::string("window.dispatchEvent(new Event('") + kOpenNotificationsEvent + "'));";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Application::on_destroy(GtkWidget*, gpointer p) {
  window_watch::Busy busy("the window's destroy signal");
  auto* self = static_cast<Application*>(p);
  self->window_ = nullptr;
  self->view_ = nullptr;
  // Closing the last window ends the application (after exit(), the loop has already ended).
  if (self->running_) self->exit(0);
}

void Application::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  window_watch::Busy busy("load-changed");
  if (event == WEBKIT_LOAD_COMMITTED) ++g_page_generation;
  if (event == WEBKIT_LOAD_FINISHED) static_cast<Application*>(p)->run_setup();
}

void Application::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer p) {
  window_watch::Busy busy("web-process-terminated");
  auto* self = static_cast<Application*>(p);
  ++g_page_generation;  // calls of the dead page get no answer, in it or in the next one
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "it crashed or was killed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                           : "it was ended on request";
  if (!self->running_ || view != self->view_) return;

  // The same route again (the entry page answers every client route), or the entry page.
  const char* current = webkit_web_view_get_uri(view);
  std::string uri = current && assets::is_app_uri(current, self->config_.dev_url) ? current : "";
  if (uri.empty()) uri = self->config_.dev_url.empty() ? std::string(assets::kEntryUri) : self->config_.dev_url;

  if (!self->reloads_.allow(ReloadBudget::Clock::now())) {
    std::fprintf(stderr,
                 "tandrel-desktop: the interface's web process ended (%s) %zu times within %llds; "
                 "not loading it again\n",
                 why, ReloadBudget::kMaxReloads + 1,
                 static_cast<long long>(ReloadBudget::kWindow.count()));
    // Shown natively: a page would need yet another web process, which is what keeps failing
    // (with a broken EGL set-up one aborts at once, and WebKit would start one after another for
    // as long as the host runs). The view goes once this signal has returned.
    hostlog::write("web", std::string("the interface's web process ended (") + why + ") " +
                              std::to_string(ReloadBudget::kMaxReloads + 1) + " times in a row; not loaded again");
    g_idle_add(show_native_failure, self);
    return;
  }
  hostlog::write("web", std::string("the interface's web process ended (") + why + "); loading " + uri + " again");
  std::fprintf(stderr, "tandrel-desktop: the interface's web process ended (%s); loading %s again\n",
               why, uri.c_str());
  webkit_web_view_load_uri(view, uri.c_str());
}

namespace {

// The answer to one asset request, made on a worker of GLib's pool: decoding the interface's
// script (Brotli) takes milliseconds the window's thread does not give. Never throws.
void make_asset_answer(GTask* task, gpointer, gpointer uri, GCancellable*) {
  assets::Response* answer = nullptr;
  try {
    answer = new assets::Response(assets::respond(embedded::asset_table(), *static_cast<std::string*>(uri)));
  } catch (...) {
    answer = nullptr;  // finished as a failed request
  }
  g_task_return_pointer(task, answer, [](gpointer a) { delete static_cast<assets::Response*>(a); });
}

// Hands `answer` to WebKit, on the window's thread (WebKit's request objects live there).
void finish_asset_request(WebKitURISchemeRequest* request, assets::Response answer) {
  if (answer.status != 200) {
    GError* e = answer.status == 404 ? g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such host")
                                     : g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, answer.body.c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }

  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);

  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The worker's answer is back on the window's thread: the request (held since it came) is
// finished with it.
void on_asset_answer(GObject*, GAsyncResult* result, gpointer request) {
  window_watch::Busy busy("an asset answer");
  auto* req = static_cast<WebKitURISchemeRequest*>(request);
  if (timing::enabled()) timing::mark(std::string("asset answered: ") + webkit_uri_scheme_request_get_path(req));
  std::unique_ptr<assets::Response> answer(
      static_cast<assets::Response*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
  if (answer) {
    finish_asset_request(req, std::move(*answer));
  } else {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the asset could not be read");
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
  }
  g_object_unref(req);
}

}  // namespace

void Application::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  window_watch::Busy busy("an asset request");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (timing::enabled()) timing::mark(std::string("asset asked: ") + webkit_uri_scheme_request_get_path(request));
  // The callback runs in this (the window's) thread's main context.
  GTask* task = g_task_new(nullptr, nullptr, on_asset_answer, g_object_ref(request));
  g_task_set_task_data(task, new std::string(uri ? uri : ""), [](gpointer u) { delete static_cast<std::string*>(u); });
  g_task_run_in_thread(task, make_asset_answer);
  g_object_unref(task);
}

namespace {

// Messages up to this size are parsed on the window's thread (well under a millisecond).
constexpr std::size_t kDecodeOnWindowThread = std::size_t{256} << 10;

// Calls handed to the decoding thread and not yet back. UI thread only.
unsigned g_decoding = 0;

// Hands a taken-apart call to its command, or answers its refusal. UI thread only; takes
// `pending`. Nothing escapes it.
void take_call(const CommandRegistry* registry, std::variant<ParsedCall, bridge::Refusal> parsed,
               PendingReply* pending) noexcept {
  try {
    if (auto* refused = std::get_if<bridge::Refusal>(&parsed)) {
      hostlog::write("bridge", "refused a call: " + refused->text);
      send_error(pending->reply, pending->message, std::move(refused->text));
      delete pending;
      return;
    }
    if (!registry) {
      send_error(pending->reply, pending->message, std::string(bridge::kNoHandler));
      delete pending;
      return;
    }
    ParsedCall call = std::get<ParsedCall>(std::move(parsed));
    timing::bridge_call(call.name);

    // Sync commands answer from their lane's thread and async ones from the runtime's; the
    // answer is handed back to the UI loop before it reaches WebKit. invoke() answers every call
    // once and never throws; send_answer() runs in GLib callbacks, so a failure there is caught
    // before it could unwind through them.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    registry->invoke(call.name, std::move(call.args), [pending, answered](CommandOutcome outcome) {
      if (answered->exchange(true)) return;  // a reply is delivered once
      if (std::this_thread::get_id() == g_ui_thread) {
        if (pending->generation == g_page_generation) send_answer(pending->reply, pending->message, outcome);
        delete pending;
        return;
      }
      // Written out here, on the worker: a large answer costs the window's thread only its
      // hand-over to the page.
      using Job = std::pair<PendingReply*, std::string>;
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer j) -> gboolean {
            window_watch::Busy answering("a bridge answer");
            std::unique_ptr<Job> job(static_cast<Job*>(j));
            // The page that asked is gone (reloaded, or its web process died): no answer.
            if (job->first->generation == g_page_generation)
              send_text(job->first->reply, job->first->message, job->second);
            delete job->first;
            return G_SOURCE_REMOVE;
          },
          new Job(pending, bridge::encode_answer(outcome)), nullptr);
    });
  } catch (...) {
    send_error(pending->reply, pending->message, "the host could not take the call");
    delete pending;
  }
}

// A message on its way through the decoding thread.
struct Decoding {
  GString_ text;  // the message as the page sent it, the key first
  std::size_t skip;
  const CommandRegistry* registry;
  PendingReply* pending;
  std::variant<ParsedCall, bridge::Refusal> parsed;
};

// Back on the window's thread, in the order the messages came.
gboolean take_decoded(gpointer d) {
  window_watch::Busy busy("a decoded bridge call");
  std::unique_ptr<Decoding> decoding(static_cast<Decoding*>(d));
  --g_decoding;
  if (decoding->pending->generation != g_page_generation) {
    delete decoding->pending;  // the page that asked is gone
    return G_SOURCE_REMOVE;
  }
  take_call(decoding->registry, std::move(decoding->parsed), decoding->pending);
  return G_SOURCE_REMOVE;
}

// The decoding thread: one, so that messages are taken apart one after the other.
void decode_job(gpointer d, gpointer) {
  auto* decoding = static_cast<Decoding*>(d);
  try {
    decoding->parsed = bridge::decode_call(decoding->text.get() + decoding->skip);
  } catch (...) {
    decoding->parsed = bridge::Refusal{"the host could not take the call"};
  }
  decoding->text.reset();
  g_idle_add_full(G_PRIORITY_DEFAULT, take_decoded, decoding, nullptr);
}

// Hands `decoding` to the decoding thread. UI thread only.
void decode_elsewhere(Decoding* decoding) {
  static GThreadPool* pool = g_thread_pool_new(decode_job, nullptr, 1, FALSE, nullptr);
  ++g_decoding;
  g_thread_pool_push(pool, decoding, nullptr);
}

}  // namespace

gboolean Application::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                         WebKitScriptMessageReply* reply, gpointer p) {
  window_watch::Busy busy("the bridge handler");
  auto* self = static_cast<Application*>(p);

  // Only our own pages may call the host: the view must be showing one of them.
  const char* current = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (!current || !assets::is_app_uri(current, self->config_.dev_url)) {
    hostlog::write("bridge", std::string("refused a call from another page: ") + (current ? current : "no page"));
    send_error(reply, message, std::string(bridge::kForeignPage));
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    send_error(reply, message, std::string(bridge::kNotText));
    return TRUE;
  }
  // A GLib signal handler: an exception must not unwind through WebKit's frames. Nothing below
  // throws once the call has been handed to invoke(), which answers every call itself.
  try {
    // Only the top document's bridge script knows the key: a message from any other frame (an
    // iframe of the page, even one of the app's origin) is not answered. That, and the size,
    // are seen before the text is copied out of JavaScript.
    const std::string& key = bridge_key();
    const double units = keyed_message_units(message, key);
    if (units == -1) {
      hostlog::write("bridge", "refused a call from another frame of the page (no key of this run)");
      send_error(reply, message, std::string(bridge::kForeignPage));
      return TRUE;
    }
    if (units > static_cast<double>(bridge::kMaxMessageBytes)) {
      hostlog::write("bridge", "refused a call: " + bridge::too_large_text());
      send_error(reply, message, bridge::too_large_text());
      return TRUE;
    }
    GString_ text(jsc_value_to_string(message));
    const char* raw = text.get() ? text.get() : "";
    // The limit counts UTF-8 bytes: a text within it in units may still pass it (the page's
    // wrapper refuses such a call itself).
    const std::size_t size = std::strlen(raw);
    if (size > bridge::kMaxMessageBytes) {
      send_error(reply, message, bridge::too_large_text());
      return TRUE;
    }
    if (std::strncmp(raw, key.c_str(), key.size()) != 0) {
      hostlog::write("bridge", "refused a call from another frame of the page (no key of this run)");
      send_error(reply, message, std::string(bridge::kForeignPage));
      return TRUE;
    }
    // Parsed with the nesting bound, and taken apart by moving: the page's arguments are never
    // copied. A large message is parsed off this thread (a 16 MiB body takes some 100 ms), and so
    // is every message behind it, so that calls still reach the commands in the order they came.
    if (size <= kDecodeOnWindowThread && g_decoding == 0) {
      auto parsed = bridge::decode_call(raw + key.size());
      text.reset();
      take_call(self->registry_, std::move(parsed), new PendingReply(reply, message));
      return TRUE;
    }
    decode_elsewhere(new Decoding{std::move(text), key.size(), self->registry_, new PendingReply(reply, message), {}});
  } catch (const std::exception& e) {
    send_error(reply, message, std::string("the host could not take the call: ") + e.what());
  } catch (...) {
    send_error(reply, message, "the host could not take the call");
  }
  return TRUE;
}

gboolean Application::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer p) {
  window_watch::Busy busy("decide-policy");
  auto* self = static_cast<Application*>(p);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      assets::is_app_uri(target, self->config_.dev_url)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else leaves the app: new windows and navigations to other addresses, in the
  // main frame or any other, go to the system browser and never into this view.
  webkit_policy_decision_ignore(decision);
  self->open_external(target);
  return TRUE;
}

GtkWidget* Application::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  window_watch::Busy busy("create (window.open)");
  // window.open: the address goes to the system browser; no second view is ever made.
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri) static_cast<Application*>(p)->open_external(uri);
  return nullptr;
}

#ifdef TANDREL_AUTOMATION
void Application::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tandrel");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), p);
}

WebKitWebView* Application::on_automation_create_view(WebKitAutomationSession*, gpointer p) {
  return static_cast<Application*>(p)->view_;
}

void Application::on_view_close(WebKitWebView*, gpointer p) {
  auto* self = static_cast<Application*>(p);
  if (self->window_) gtk_widget_destroy(self->window_);
}
#endif

}  // namespace tandrel::shell
