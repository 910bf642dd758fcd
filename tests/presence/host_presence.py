#!/usr/bin/env python3
"""The host's presence on a Linux desktop, end to end, under Xvfb with a private session bus:

- tandrel-invoke writes the XDG autostart entry (under a temporary XDG_CONFIG_HOME); the host is
  started the way the entry says (its Exec, read as the Desktop Entry Specification quotes it)
  and opens in the tray: the tray item is on the bus, the page is hidden, no window is viewable;
- show_notification from the page reaches a stand-in freedesktop notification service (GDBus
  through python3-gi on the private bus), which records the call: our name, icon, entry, the
  default action, the title as it is and the body's markup characters escaped;
- the service's click (ActionInvoked "default") shows the window and the page gets
  "tandrel-open-notifications" once;
- with the service gone, show_notification answers that notifications are unavailable;
- turning the start at log-in off removes the entry.

    host_presence.py --host PATH/tandrel-desktop-automation --invoke PATH/tandrel-invoke

Uses the helpers of tests/e2e-host/host_e2e.py (Xvfb, the bus, WebDriver). Exit code 77 (skipped)
when python3-gi or the X tools are missing.
"""
import argparse
import os
import shlex
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e-host"))

try:
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
except (ImportError, ValueError) as e:
    print(f"host-presence: skipped ({e}; install python3-gi)")
    sys.exit(77)

import host_e2e
from host_e2e import Session, wait_for

SERVICE_XML = """<node><interface name='org.freedesktop.Notifications'>
<method name='GetCapabilities'><arg type='as' direction='out'/></method>
<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>
<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>
<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>
<arg type='u' direction='out'/></method>
<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>
<arg type='s' direction='out'/><arg type='s' direction='out'/></method>
<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>
<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>
</interface></node>"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"


class StandInService:
    """org.freedesktop.Notifications on the private bus, recording each Notify."""

    def __init__(self, address):
        self.calls = []
        self.next_id = 100
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        ready = threading.Event()
        self.error = None

        def run():
            self.context.push_thread_default()
            try:
                self.bus = Gio.DBusConnection.new_for_address_sync(
                    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                    | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
                node = Gio.DBusNodeInfo.new_for_xml(SERVICE_XML)
                self.bus.register_object(PATH, node.interfaces[0], self.on_call, None, None)
                answer = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "RequestName", GLib.Variant("(su)", (NAME, 4)),
                                            GLib.VariantType.new("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
                assert answer.unpack()[0] == 1, answer
            except Exception as e:  # reported to the main thread
                self.error = e
            ready.set()
            if not self.error:
                self.loop.run()
            self.bus.close_sync(None)

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        ready.wait(10)
        if self.error:
            raise self.error

    def on_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions", "body-markup"],)))
        elif method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            self.next_id += 1
            self.calls.append({"app": app, "icon": icon, "summary": summary, "body": body,
                               "actions": actions, "desktop-entry": hints.get("desktop-entry"),
                               "id": self.next_id})
            invocation.return_value(GLib.Variant("(u)", (self.next_id,)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tandrel", "1", "1.2")))

    def click(self, notification_id, action="default"):
        done = threading.Event()

        def emit():
            self.bus.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (notification_id, action)))
            self.bus.flush_sync(None)
            done.set()
            return False
        source = GLib.idle_source_new()
        source.set_callback(lambda *_: emit())
        source.attach(self.context)
        done.wait(5)

    def stop(self):
        self.loop.quit()
        self.thread.join(10)


def exec_argv(entry):
    """The Exec key of a desktop entry as a desktop reads it."""
    keys = GLib.KeyFile.new()
    keys.load_from_file(entry, GLib.KeyFileFlags.NONE)
    ok, argv = GLib.shell_parse_argv(keys.get_string("Desktop Entry", "Exec"))
    return [a.replace("%%", "%") for a in argv]


class PresenceRun(host_e2e.Run):
    def __init__(self, args):
        args.display_server = "x11"
        args.artifacts = None
        super().__init__(args)
        self.service = None
        self.entry = None

    def invoke(self, *lines):
        r = subprocess.run([self.args.invoke, "--autostart-program", os.path.abspath(self.args.host)],
                           input="".join(l + "\n" for l in lines), capture_output=True, text=True,
                           env=self.env, timeout=30)
        assert r.returncode == 0, r.stderr
        return r.stdout

    def start_session(self, env):
        if not host_e2e.shutil.which("dbus-daemon") or not host_e2e.shutil.which("xwininfo"):
            print("host-presence: skipped (dbus-daemon or xwininfo missing)")
            sys.exit(77)
        # The bus as host_e2e makes it, without starting the driver yet.
        conf = os.path.join(self.tmp, "session-bus.conf")
        with open(conf, "w") as f:
            f.write("<busconfig><type>session</type>"
                    f"<listen>unix:dir={self.tmp}</listen><auth>EXTERNAL</auth>"
                    "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                    "<allow receive_sender=\"*\"/><allow eavesdrop=\"true\"/></policy></busconfig>\n")
        bus = self.procs.start("dbus-daemon", ["dbus-daemon", f"--config-file={conf}", "--nofork", "--print-address"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        self.bus = bus.stdout.readline().strip()
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        self.env = env
        self.service = StandInService(self.bus)

        # The start at log-in, turned on through tandrel-invoke; the host then starts as its
        # entry says.
        out = self.invoke('{"cmd":"set_autostart","args":{"enabled":true}}')
        assert '"success":true' in out.replace(" ", ""), out
        self.entry = os.path.join(env["XDG_CONFIG_HOME"], "autostart", "com.tandrel.desktop.desktop")
        argv = exec_argv(self.entry)
        assert argv == [os.path.abspath(self.args.host), "--hidden"], argv

        port = host_e2e.free_port()
        self.driver_log = os.path.join(self.tmp, "driver-stderr.txt")
        with open(self.driver_log, "w") as log:
            self.driver = self.procs.start("WebKitWebDriver", ["WebKitWebDriver", f"--port={port}"],
                                           stdout=subprocess.DEVNULL, stderr=log, env=env)
        self.wd = Session(f"http://127.0.0.1:{port}")
        wait_for(lambda: self.wd.call("GET", "/status", timeout=2).get("ready"), 20, "WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": argv[0], "args": argv[1:]},
            "timeouts": {"script": 20000, "pageLoad": 20000},
        }}}
        self.wd.id = self.wd.call("POST", "/session", caps, timeout=90)["sessionId"]

    def teardown(self):
        if self.service:
            self.service.stop()
        super().teardown()

    def viewable_window(self):
        out = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.display],
                             capture_output=True, text=True, env=self.env).stdout
        for line in out.splitlines():
            parts = line.split('"')
            if len(parts) >= 3 and parts[1] == "Tandrel":
                wid = line.split()[0]
                info = subprocess.run(["xwininfo", "-id", wid, "-display", self.display],
                                      capture_output=True, text=True, env=self.env).stdout
                if "IsViewable" in info:
                    return True
        return False

    # -- the checks -----------------------------------------------------------------------------

    def test_opens_hidden_in_the_tray(self):
        wait_for(self.tray_owner, 15, "the tray item on the session bus")
        wait_for(lambda: self.wd.js("return document.readyState;") == "complete", 20, "the page loaded")
        assert self.visibility() == "hidden", self.visibility()
        time.sleep(1)
        assert not self.viewable_window(), "the window is on the screen"
        # The hidden page keeps its timers (the bell's poll runs there): a 2 s timer fires in time.
        waited = self.wd.js_async("const done = arguments[arguments.length - 1];"
                                  "const t0 = performance.now(); setTimeout(() => done(performance.now() - t0), 2000);")
        assert 1900 <= waited < 5000, waited

    def test_notification_and_its_click(self):
        self.wd.js("window.__opened = 0;"
                   "window.addEventListener('tandrel-open-notifications', () => { window.__opened++; });")
        r = self.wd.invoke("show_notification", {"title": "计划 <b>待批准</b>", "body": "任务 & <i>失败</i>\n第二行"})
        assert r == {"ok": None}, r
        assert len(self.service.calls) == 1, self.service.calls
        call = self.service.calls[0]
        expected = {"app": "Tandrel", "icon": "com.tandrel.desktop", "summary": "计划 <b>待批准</b>",
                    "body": "任务 &amp; &lt;i&gt;失败&lt;/i&gt;\n第二行", "actions": ["default", "打开"],
                    "desktop-entry": "com.tandrel.desktop", "id": call["id"]}
        assert call == expected, call

        # A click on another program's notification changes nothing; on ours, the window comes.
        self.service.click(7)
        time.sleep(0.5)
        assert self.visibility() == "hidden"
        self.service.click(call["id"])
        wait_for(lambda: self.visibility() == "visible", 10, "the window shown by the click")
        wait_for(lambda: self.wd.js("return window.__opened;") == 1, 5, "the page told to open its notifications")
        wait_for(self.viewable_window, 5, "the window on the screen")

    def test_no_service(self):
        self.service.stop()
        self.service = None
        r = self.wd.invoke("show_notification", {"title": "t", "body": "b"})
        assert r.get("err", "").startswith("Notification not shown: notifications are unavailable"), r

    def test_autostart_off_removes_the_entry(self):
        out = self.invoke('{"cmd":"get_autostart","args":{}}', '{"cmd":"set_autostart","args":{"enabled":false}}',
                          '{"cmd":"get_autostart","args":{}}')
        lines = out.strip().splitlines()
        assert '"enabled":true' in lines[0].replace(" ", ""), lines
        assert '"enabled":false' in lines[2].replace(" ", ""), lines
        assert not os.path.exists(self.entry)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--invoke", required=True)
    run = PresenceRun(ap.parse_args())
    try:
        run.setup()
        for name in ("test_opens_hidden_in_the_tray", "test_notification_and_its_click", "test_no_service",
                     "test_autostart_off_removes_the_entry"):
            run.check(name, getattr(run, name))
    finally:
        run.teardown()
    failed = sum(1 for _, e in run.results if e)
    print(f"host-presence: {len(run.results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
