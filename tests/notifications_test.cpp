// The desktop's notifications against a stand-in freedesktop notification service on a private
// session bus (a real dbus-daemon, started per test with no activatable services): what the
// service receives, the click coming back, and a bus without the service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "commands/notification_command.h"
#include "core/command_registry.h"
#include "platform/system_notifications.h"
#include "support/temp_tree.h"

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// A private bus: dbus-daemon with a configuration of its own (no service folders, so nothing is
// ever started on demand), stopped with the fixture.
class PrivateBus {
 public:
  // Starts the daemon and waits for its address. If it cannot be started, skip_ gets the reason
  // and address_ stays empty; if it starts but prints nothing, both stay empty, which SetUp treats
  // as a failure rather than a skip.
  PrivateBus() {
    config_ = tree_.write_file("bus.conf",
                               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>unix:tmpdir=" +
                                   tree_.root().string() +
                                   "</listen><auth>EXTERNAL</auth>"
                                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // Kept in a named string because argv stores just the pointer to its text.
    const std::string conf_arg = "--config-file=" + config_.string();
    // --print-address=1 writes the address to standard output, which is piped to us. --nofork
    // keeps the daemon in the process that daemon_ tracks, so the destructor stops the right one.
    const gchar* argv[] = {"dbus-daemon", conf_arg.c_str(), "--nofork", "--print-address=1", nullptr};
    GError* error = nullptr;
    daemon_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!daemon_) {
      skip_ = std::string("dbus-daemon cannot start: ") + (error ? error->message : "?");
      g_clear_error(&error);
      return;
    }
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    // Blocks until the daemon has printed its address or closed its output; the latter gives null.
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    g_object_unref(out);
    if (line) address_ = line;
    g_free(line);
  }
  ~PrivateBus() {
    if (daemon_) {
      g_subprocess_force_exit(daemon_);
      // Waits for the end of the process before tree_, destroyed after this body, goes away with
      // the configuration and the socket.
      g_subprocess_wait(daemon_, nullptr, nullptr);
      g_object_unref(daemon_);
    }
  }
  const std::string& address() const { return address_; }
  // Empty unless the daemon could not be started.
  const std::string& skip_reason() const { return skip_; }

 private:
  testing::TempTree tree_;
  std::filesystem::path config_;
  GSubprocess* daemon_ = nullptr;
  std::string address_;
  std::string skip_;
};

// What one Notify call carried, copied out of the message. desktop_entry comes from the hints and
// is empty when the hint was not sent; the replaced id and the timeout are not kept.
struct NotifyCall {
  std::string app_name, icon, summary, body;
  std::vector<std::string> actions;
  std::string desktop_entry;
};

// GDBus checks incoming calls against this description, so on_call sees only these three methods,
// with parameters of the declared types.
constexpr const char* kServiceXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

// The stand-in notification service: owns org.freedesktop.Notifications on the private bus,
// records every Notify and can click a notification. Runs its own thread and main loop.
class StandInService {
 public:
  // Returns only after run() has reported through the promise. By then loop_ and bus_ have been
  // set on the service thread, and the future makes those writes visible here.
  StandInService(const std::string& address, bool body_markup) : body_markup_(body_markup) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] { run(address, ready); });
    ready_ = started.get();
  }
  ~StandInService() {
    if (loop_) g_main_loop_quit(loop_);
    // The thread uses the members until run() returns, so it has to end before they are destroyed.
    thread_.join();
  }
  bool ready() const { return ready_; }

  // Returns a copy, because on_call may append to calls_ on the service thread meanwhile.
  std::vector<NotifyCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Emits ActionInvoked(id, action) as a notification server does on a click.
  void invoke_action(guint32 id, const std::string& action) {
    // The null destination makes this a broadcast, so the id in the signal is what tells a
    // listener whose notification it concerns.
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, action.c_str()), nullptr);
    // Emitting only queues the message; the flush sends it before the test goes on.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }
  void close(guint32 id) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed",
                                  g_variant_new("(uu)", id, 2u), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  // Body of the service thread: connects, registers the object, takes the name, reports the result
  // once, then serves calls until the loop is quit and tears everything down.
  void run(const std::string& address, std::promise<bool>& ready) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls in the context that was the thread default at registration, so
    // this has to come before the object is registered for on_call to run on this thread.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    // Opens a connection of its own instead of the process-wide shared one, so the service and the
    // notifier are separate peers on the bus.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    bool ok = bus_ != nullptr;
    GDBusNodeInfo* info = ok ? g_dbus_node_info_new_for_xml(kServiceXml, nullptr) : nullptr;
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {nullptr}};
    // The object is registered before the name is requested, so a client that finds the name owned
    // also finds the object behind it.
    if (ok) {
      ok = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                             this, nullptr, nullptr) != 0;
    }
    // The name may still be held by a stand-in of the previous case whose leaving the bus has
    // not been processed yet: asked again for a moment.
    for (int attempt = 0; ok && attempt < 100; ++attempt) {
      GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      // Stays 0 when the call itself fails, which clears ok below and ends the loop.
      guint32 result = 0;
      if (r) g_variant_get(r, "(u)", &result), g_variant_unref(r);
      if (result == 1) break;  // primary owner
      // A held name keeps ok true for attempts 0 to 98, and attempt 99 clears it. With 20 ms
      // between attempts the pauses add up to about two seconds before giving up.
      ok = result == 3 && attempt < 99;  // held by another connection
      std::this_thread::sleep_for(20ms);
    }
    g_clear_error(&error);
    // Reported before the loop runs; calls that arrive in between wait in the context until it
    // does.
    ready.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (info) g_dbus_node_info_unref(info);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
    // Must happen on the thread that pushed the context.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Runs on the service thread. Every branch answers the invocation exactly once, and that answer
  // also takes over the invocation.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInService*>(data);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "body");
      g_variant_builder_add(&caps, "s", "actions");
      // Tells the notifier whether it must escape the body text.
      if (self->body_markup_) g_variant_builder_add(&caps, "s", "body-markup");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
      return;
    }
    if (g_strcmp0(method, "Notify") == 0) {
      NotifyCall c;
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      gint32 timeout = 0;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      // The "&s" strings are borrowed from params, while the iterator and the "@a{sv}" hints are
      // owned by us and released below.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      c.app_name = app, c.icon = icon, c.summary = summary, c.body = body;
      const gchar* a = nullptr;
      while (g_variant_iter_loop(actions, "&s", &a)) c.actions.push_back(a);
      g_variant_iter_free(actions);
      const gchar* entry = nullptr;
      // entry points into hints, so it is copied before hints is released.
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) c.desktop_entry = entry;
      g_variant_unref(hints);
      guint32 id = 0;
      {
        // Recorded before the reply goes out, so a client that has its reply already finds its
        // call in calls().
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back(c);
        // The first call makes the size 1 and gets id 41, the second gets 42.
        id = static_cast<guint32>(self->calls_.size()) + 40;  // ids of the service's own choosing
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
      return;
    }
    // Only GetServerInformation is left at this point.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "tandrel", "1", "1.2"));
  }

  bool body_markup_;
  bool ready_ = false;
  // Assigned in the constructor's body, when the members declared after it have been initialised
  // too.
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  // Guards calls_, the one member that both threads use while the service runs.
  std::mutex mutex_;
  std::vector<NotifyCall> calls_;
};

// Runs the default main context (where the notifier listens) until `done` or the limit.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    // Handles everything that is pending without blocking, so the time limit is looked at again
    // after each round.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  // Asked once more, so that an event handled in the last round still counts.
  return done();
}

// Turns the callback into a return value. A promise is used so that a reply given later from
// another thread works as well as an immediate one.
CommandOutcome call(const CommandRegistry& registry, const std::string& cmd, const Json& args) {
  std::promise<CommandOutcome> answer;
  auto got = answer.get_future();
  registry.invoke(cmd, args, [&answer](CommandOutcome o) { answer.set_value(std::move(o)); });
  EXPECT_EQ(got.wait_for(10s), std::future_status::ready);
  return got.get();
}

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a dbus-daemon the test is skipped, body included, instead of failing.
    if (!bus_.skip_reason().empty()) GTEST_SKIP() << bus_.skip_reason();
    ASSERT_FALSE(bus_.address().empty());
  }
  // A fresh fixture object is made for each test, so no names or ids carry over between tests.
  PrivateBus bus_;
};

TEST_F(Notifications, TheServiceGetsPlainBoundedTextsOurNameIconEntryAndTheDefaultAction) {
  struct Case {
    bool markup;
    std::string title, body;
    std::string want_summary, want_body;
  };
  // 120 characters are cut to 99 plus the ellipsis, 100 in all.
  const std::string long_title(120, 'T');
  std::string long_body;
  // Each of the 310 characters takes three bytes, so the expected body is the first 299 * 3 = 897
  // bytes plus the ellipsis, 300 characters in all.
  for (int i = 0; i < 310; ++i) long_body += "任";
  const std::vector<Case> cases = {
      // A server that reads body markup gets it escaped; the summary is never markup.
      {true, "计划 <b>待批准</b> & 任务", "<a href=\"x\">点我</a> & <i>斜体</i>", "计划 <b>待批准</b> & 任务",
       "&lt;a href=\"x\"&gt;点我&lt;/a&gt; &amp; &lt;i&gt;斜体&lt;/i&gt;"},
      // A server that does not shows the body as it is: escaping would show "&lt;".
      {false, "a<b", "x <b>y</b>\r\nz\t!", "a<b", "x <b>y</b>\nz !"},
      // Cut on a character boundary with an ellipsis, within the bounds.
      {false, long_title, long_body, std::string(99, 'T') + "…", long_body.substr(0, 299 * 3) + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.substr(0, 20));
    StandInService service(bus_.address(), c.markup);
    ASSERT_TRUE(service.ready());
    CommandRegistry registry;
    auto notifier = make_windowless_notifier(bus_.address());
    register_show_notification(registry, *notifier);
    const CommandOutcome o = call(registry, "show_notification", {{"title", c.title}, {"body", c.body}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.value.is_null());
    const auto calls = service.calls();
    // Fatal on a mismatch, since calls[0] is read below.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, c.want_summary);
    EXPECT_EQ(calls[0].body, c.want_body);
    EXPECT_EQ(calls[0].app_name, "Tandrel");
    EXPECT_EQ(calls[0].icon, "com.tandrel.desktop");
    EXPECT_EQ(calls[0].desktop_entry, "com.tandrel.desktop");
    // Actions travel as pairs of key and label: "default" is the key that comes back on a click.
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "打开"}));
  }
}

TEST_F(Notifications, AClickOnTheDefaultActionOfOursIsTakenOnceAndNothingElseIs) {
  StandInService service(bus_.address(), true);
  ASSERT_TRUE(service.ready());
  std::atomic<int> clicks{0};
  platform::SystemNotifications system({}, [&clicks] { ++clicks; }, bus_.address());
  // An empty text means that the notification was shown; otherwise the text is the error.
  ASSERT_EQ(system.show("任务失败", "点开看看"), "");
  ASSERT_EQ(system.show("第二条", "b"), "");
  // Service ids 41 and 42 are ours. Another program's notification, another action and a
  // closed notification change nothing.
  service.invoke_action(7, "default");
  service.invoke_action(41, "other");
  // Closing 42 comes before the click on it, so that click concerns a notification that is already
  // gone.
  service.close(42);
  service.invoke_action(42, "default");
  // The one click that counts is sent last. Signals of one connection arrive in order, so the
  // earlier ones have been handled by the time it is seen.
  service.invoke_action(41, "default");
  EXPECT_TRUE(pump_until([&] { return clicks.load() >= 1; }));
  // The condition never holds, so this pumps for the full 300 ms and gives a wrongly accepted
  // click time to show up.
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(clicks.load(), 1);
}

TEST_F(Notifications, WithoutAServiceTheCommandAnswersThatNotificationsAreUnavailable) {
  CommandRegistry registry;
  // The bus runs, but nobody owns the service's name and nothing can be started on demand, so the
  // call fails at once.
  auto notifier = make_windowless_notifier(bus_.address());
  register_show_notification(registry, *notifier);
  const auto start = std::chrono::steady_clock::now();
  const CommandOutcome o = call(registry, "show_notification", {{"title", "t"}, {"body", "b"}});
  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.error, std::string(kNotificationNotShown) + platform::kNotificationsUnavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // no waiting for a timeout
}

TEST(NotificationCommand, ArgumentsAreCheckedBeforeAnythingIsShown) {
  struct Recorder : DesktopNotifier {
    std::atomic<int> shown{0};
    std::string show(const std::string&, const std::string&) override {
      // Counts the call and reports success, so a check that let bad arguments through would show
      // up in both the outcome and the counter.
      ++shown;
      return {};
    }
  } recorder;
  CommandRegistry registry;
  register_show_notification(registry, recorder);
  struct Case {
    Json args;
    std::string error;
  };
  // A missing key, a value of the wrong type, and a title of nothing but whitespace, which counts
  // as empty.
  const std::vector<Case> cases = {
      {{{"body", "b"}}, "invalid argument `title` for command `show_notification`: missing required key"},
      {{{"title", "t"}, {"body", 3}}, "invalid argument `body` for command `show_notification`: expected a string, got number"},
      {{{"title", " \n\t "}, {"body", "b"}}, "Notification not shown: the title is empty"},
  };
  for (const Case& c : cases) {
    const CommandOutcome o = call(registry, "show_notification", c.args);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, c.error);
  }
  EXPECT_EQ(recorder.shown.load(), 0);
}

TEST(NotificationText, BoundsCountCharactersAndCutOnTheirBoundaries) {
  struct Case {
    std::string in;
    // Counted in characters, with the ellipsis included: "abcd" with 3 becomes two letters and the
    // ellipsis.
    std::size_t max;
    // True keeps line breaks, with "\r\n" reduced to "\n"; false turns them into spaces.
    bool breaks;
    std::string out;
  };
  // Each invalid byte becomes one replacement character, and a bound of 0 gives an empty text
  // without an ellipsis. The literal after \x01 is split because the "c" would otherwise be read
  // as a further hex digit.
  const std::vector<Case> cases = {
      {"abc", 3, false, "abc"},
      {"abcd", 3, false, "ab…"},
      {"通知中心", 3, false, "通知…"},
      {"😀😀😀😀", 2, false, "😀…"},
      {"a\nb\r\nc", 10, true, "a\nb\nc"},
      {"a\nb\x01" "c", 10, false, "a b c"},
      {"ok\xff\xfe", 10, false, "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE4\xBB", 10, false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a cut-off sequence
      {"x", 0, false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::bounded_plain_text(c.in, c.max, c.breaks), c.out) << c.in;
}

}  // namespace
}  // namespace tandrel
