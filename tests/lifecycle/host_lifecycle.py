#!/usr/bin/env python3
"""The host as a program of the desktop session, end to end under Xvfb with a private session
bus, the host started directly as a launcher starts it:

- one instance: a start while one runs ends with exit 0 within 3 s, having brought the first
  one's window forward (a start with --hidden asks nothing; options it does not know are
  ignored); one window and one web process remain;
- the end signals: SIGTERM, SIGINT and SIGHUP end the host with exit 0 within 5 s, having saved
  the window's place;
- the window where it was left: moved and resized, ended by SIGTERM and started again, it comes
  back there; a saved place on a monitor that is gone, or larger than the screen, is brought
  back onto the screen, and the minimum size holds;
- the restart after an update (the automation build, driven through WebKitWebDriver, taking a
  release signed with a key of the test's own from a loopback server): the new version runs in
  the host's process with the host's arguments, no blocked or ignored signal and no descriptor
  but the standard three, after the instance name and the tray item have left the bus and the
  window's place was saved; a new version that cannot be executed is replaced by the previous
  one again, and the host ends with 1 and a line saying so;
- a crash (SIGSEGV, SIGABRT) leaves a report with a backtrace in the logs folder, and the next
  start notes it in the log once;
- the log: its start line names the version, the system and the web engine; the page's console
  errors, warnings and unhandled rejections reach it; and no log this run wrote holds any of the
  secrets it handed the host (a token, a password, keys, a platform credential).

    host_lifecycle.py --host PATH/tandrel-desktop [--automation-host PATH/tandrel-desktop-automation]

Exit code 77 (skipped) when dbus-daemon, xwininfo or xdotool are missing.
"""
import argparse
import base64
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e-host"))

import host_e2e
from host_e2e import SCREEN_W, SCREEN_H, Session, free_port, wait_for

WIDTH, HEIGHT, MIN_W, MIN_H = 1200, 800, 800, 600


def web_processes(bus):
    """The web processes that belong to a host on `bus` (other test runs have theirs)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"DBUS_SESSION_BUS_ADDRESS={bus}".encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            continue
    return found


class ReleaseServer:
    """Offers version 0.2.0 for this platform: the manifest, and the file it names."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.pub = os.path.join(tmp, "release.pub")
        self.sec = os.path.join(tmp, "release.sec")
        subprocess.run(["minisign", "-G", "-f", "-W", "-p", self.pub, "-s", self.sec], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.platform = f"linux-{os.uname().machine}"
        self.manifest = b""
        self.release = b""
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                body = outer.release if self.path.startswith("/download/") else outer.manifest
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def pubkey(self):
        with open(self.pub, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def offer(self, content):
        """Signs `content` as release 0.2.0 and offers it."""
        payload = os.path.join(self.tmp, "release")
        with open(payload, "wb") as f:
            f.write(content)
        subprocess.run(["minisign", "-S", "-s", self.sec, "-m", payload, "-x", payload + ".minisig",
                        "-t", f"tandrel-desktop 0.2.0 {self.platform}"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(payload + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        self.release = content
        self.manifest = json.dumps({"version": "0.2.0", "platforms": {self.platform: {
            "url": "https://updates.test/download/tandrel-desktop", "signature": signature}}}).encode()

    def origin(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# What the new version does: writes down its arguments, then becomes `sleep` (the same process,
# holding what the shell was given and nothing the shell made itself), for the test to read its
# signal state and descriptors from /proc, and ends with 0.
NEW_VERSION = """#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a"; done > "$RECORD.tmp"
mv "$RECORD.tmp" "$RECORD"
exec sleep 3
"""


def process_state(pid):
    """(blocked, ignored, descriptors past the standard three) of a running process."""
    with open(f"/proc/{pid}/status") as f:
        status = dict(l.split(":", 1) for l in f.read().splitlines() if ":" in l)
    fds = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        if int(fd) > 2:
            try:
                fds[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                pass
    return status["SigBlk"].strip(), status["SigIgn"].strip(), fds


# The secrets the run hands the host; none may reach a log.
SECRETS = {
    "token": "tk_e2e_8f3a1c9d2b7e4f60",
    "password": "pw-e2e-Hunter2-Correct-Horse",
    "api_key": "ak_e2e_5d4c3b2a19f8e7d6",
    "provider_key": "sk-e2eabcdefghijklmnop",
    "credential": "shop-credential-e2e-77aa88bb",
}


class LifecycleRun(host_e2e.Run):
    def __init__(self, args):
        args.display_server = "x11"
        args.artifacts = None
        super().__init__(args)
        self.hosts = []
        self.state_file = None

    def start_session(self, env):
        conf = os.path.join(self.tmp, "session-bus.conf")
        with open(conf, "w") as f:
            f.write("<busconfig><type>session</type>"
                    f"<listen>unix:dir={self.tmp}</listen><auth>EXTERNAL</auth>"
                    "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                    "<allow receive_sender=\"*\"/></policy></busconfig>\n")
        bus = self.procs.start("dbus-daemon", ["dbus-daemon", f"--config-file={conf}", "--nofork", "--print-address"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        self.bus = bus.stdout.readline().strip()
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        self.env = env
        self.state_file = os.path.join(env["XDG_CONFIG_HOME"], "tandrel-desktop", "window-state.json")
        env["XDG_STATE_HOME"] = os.path.join(self.tmp, "state")
        self.logs = os.path.join(env["XDG_STATE_HOME"], "tandrel-desktop", "logs")

    def start_host(self, *argv):
        log = open(os.path.join(self.tmp, f"host-{len(self.hosts)}.log"), "w")
        p = self.procs.start("host", [os.path.abspath(self.args.host), *argv], stdout=log, stderr=subprocess.STDOUT,
                             env=self.env)
        self.hosts.append(p)
        return p

    def viewable(self):
        """The viewable top-level windows titled Tandrel."""
        out = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.display],
                             capture_output=True, text=True, env=self.env).stdout
        ids = []
        for line in out.splitlines():
            parts = line.split('"')
            if len(parts) >= 3 and parts[1] == "Tandrel":
                wid = line.split()[0]
                info = subprocess.run(["xwininfo", "-id", wid, "-display", self.display],
                                      capture_output=True, text=True, env=self.env).stdout
                if "IsViewable" in info:
                    ids.append(wid)
        return ids

    def window_id(self):
        return wait_for(lambda: (self.viewable() or [None])[0], 15, "a viewable window titled Tandrel")

    def geometry(self, wid=None):
        """(width, height, x, y) of the viewable window titled Tandrel."""
        wid = wid or self.window_id()
        out = subprocess.run(["xwininfo", "-id", wid, "-display", self.display],
                             capture_output=True, text=True, env=self.env).stdout
        values = dict(l.strip().split(":", 1) for l in out.splitlines() if ":" in l)
        return tuple(int(values[k]) for k in ("Width", "Height", "Absolute upper-left X", "Absolute upper-left Y"))

    def ready(self, host):
        """Waits for a host to own its name and to show its window."""
        wait_for(lambda: self.name_owner(), 15, "the host to own com.tandrel.desktop")
        wait_for(lambda: web_processes(self.bus), 15, "the host's web process")
        assert host.poll() is None, "the host ended"

    def name_owner(self):
        r = self.gdbus("call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                       "--method", "org.freedesktop.DBus.NameHasOwner", "com.tandrel.desktop")
        return "true" in r.stdout

    def end(self, host, sig=signal.SIGTERM, limit=5.0):
        started = time.monotonic()
        host.send_signal(sig)
        code = host.wait(timeout=limit + 5)
        took = time.monotonic() - started
        assert took < limit, f"ending took {took:.2f}s"
        return code, took

    def saved(self):
        with open(self.state_file) as f:
            return json.load(f)

    def write_state(self, state):
        os.makedirs(os.path.dirname(self.state_file), exist_ok=True)
        with open(self.state_file, "w") as f:
            json.dump(state, f)

    def driven_host(self, releases, target_text):
        """The automation host started by WebKitWebDriver through a wrapper that records its exit
        code and standard error; answers (session, wrapper files, the host's pid, its arguments)."""
        target_dir = os.path.join(self.tmp, "installed")
        os.makedirs(target_dir, exist_ok=True)
        target = os.path.join(target_dir, "tandrel-desktop")
        with open(target, "w") as f:
            f.write(target_text)
        os.chmod(target, 0o755)
        files = {k: os.path.join(self.tmp, k) for k in ("exit-code", "host-stderr", "record")}
        for f in files.values():
            if os.path.exists(f):
                os.remove(f)
        wrapper = os.path.join(self.tmp, "wrapper")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\n"{os.path.abspath(self.args.automation_host)}" "$@" 2>"{files["host-stderr"]}"\n'
                    f'echo $? > "{files["exit-code"]}"\n')
        os.chmod(wrapper, 0o755)
        env = dict(self.env, TANDREL_TEST_UPDATE_SERVER=releases.origin(), TANDREL_TEST_UPDATE_TARGET=target,
                   TANDREL_TEST_UPDATE_PUBKEY=releases.pubkey(), RECORD=files["record"])
        port = free_port()
        driver = self.procs.start("WebKitWebDriver", ["WebKitWebDriver", f"--port={port}"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        wd = Session(f"http://127.0.0.1:{port}")
        wait_for(lambda: wd.call("GET", "/status", timeout=2).get("ready"), 20, "WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": wrapper, "args": ["--kept-argument", "two words"]},
            "timeouts": {"script": 20000, "pageLoad": 20000}}}}
        wd.id = wd.call("POST", "/session", caps, timeout=90)["sessionId"]
        under = host_e2e.children(driver.pid)
        under += [g for c in under for g in host_e2e.children(c)]
        hosts = [c for c in under if (host_e2e.process_name(c) or "").startswith("tandrel-desktop")]
        assert len(hosts) == 1, hosts
        with open(f"/proc/{hosts[0]}/cmdline", "rb") as f:
            args = [a.decode() for a in f.read().split(b"\0")[1:-1]]
        return wd, files, target, hosts[0], args

    def test_update_restart(self):
        if not self.args.automation_host:
            print("     (no automation host given)")
            return
        if not shutil.which("minisign") or not shutil.which("WebKitWebDriver"):
            print("     (minisign or WebKitWebDriver missing)")
            return
        releases = ReleaseServer(self.tmp)
        old = "#!/bin/sh\nexit 3\n"
        try:
            # (what happens, the release offered)
            for case, release in [("starts", NEW_VERSION.encode()), ("cannot be executed", b"not a program\n")]:
                releases.offer(release)
                if os.path.exists(self.state_file):
                    os.remove(self.state_file)
                wd, files, target, host, args = self.driven_host(releases, old)
                wait_for(lambda: self.name_owner(), 15, "the host to own its name")
                # Asked for after this call has returned: the host may be gone before it could answer.
                wd.js("setTimeout(() => window.__TANDREL_HOST__.invoke('install_update', {}), 200);")
                if case == "starts":
                    wait_for(lambda: os.path.exists(files["record"]) and host_e2e.process_name(host) == "sleep",
                             30, "the new version to run")
                    blocked, ignored, inherited = process_state(host)
                    with open(files["record"]) as f:
                        got = f.read().splitlines()
                    assert got == args and "two words" in args, f"arguments {got}, not {args}"
                    assert blocked == "0000000000000000", f"blocked signals {blocked}"
                    assert ignored == "0000000000000000", f"ignored signals {ignored}"
                    assert inherited == {}, f"descriptors inherited: {inherited}"
                    code = wait_for(lambda: open(files["exit-code"]).read().strip(), 30, "the wrapper's exit code")
                    with open(files["host-stderr"], errors="replace") as f:
                        stderr = f.read()
                    assert code == "0", f"{case}: exit {code}; {stderr}"
                    with open(target, "rb") as f:
                        assert f.read() == release
                    print(f"     the new version ran as pid {host} with {args}: no signal blocked or ignored, 0-2 only")
                else:
                    code = wait_for(lambda: open(files["exit-code"]).read().strip(), 30, "the wrapper's exit code")
                    with open(files["host-stderr"], errors="replace") as f:
                        stderr = f.read()
                    assert code == "1", f"{case}: exit {code}; {stderr}"
                    assert "the new version could not be started" in stderr, stderr
                    assert "the previous version was put back" in stderr, stderr
                    assert "the new version could not be started" in self.log_text(), "not in the log"
                    with open(target) as f:
                        assert f.read() == old, "the previous version was not put back"
                    print(f"     {stderr.strip().splitlines()[-1]}")
                assert os.path.exists(self.state_file), f"{case}: the window's place was not saved"
                assert not self.name_owner(), f"{case}: the instance name is still owned"
                try:
                    wd.call("DELETE", f"/session/{wd.id}", timeout=10)
                except Exception:
                    pass
        finally:
            releases.close()

    def log_text(self):
        text = ""
        if os.path.isdir(self.logs):
            for name in sorted(os.listdir(self.logs)):
                with open(os.path.join(self.logs, name), errors="replace") as f:
                    text += f.read()
        return text

    def test_log(self):
        if not self.args.automation_host or not shutil.which("WebKitWebDriver"):
            print("     (no automation host or WebKitWebDriver)")
            return
        releases = ReleaseServer(self.tmp)
        try:
            wd, files, target, host, args = self.driven_host(releases, "#!/bin/sh\n")
            start = wait_for(lambda: [l for l in self.log_text().splitlines() if f"(pid {host})" in l], 10, "the start line")
            assert "Tandrel Desktop 0.1.0" in start[0] and "WebKitGTK " in start[0] and "Linux" in start[0], start
            # What the page hands the host, and what it logs, carry secrets of every kind.
            wd.js("window.__TANDREL_HOST__.invoke('proxy_request', {method: 'POST', path: '/auth/login',"
                  " body: JSON.stringify({email: 'owner@shop.test', password: arguments[0]}), token: arguments[1]})"
                  ".catch(() => {});", SECRETS["password"], SECRETS["token"])
            wd.js("window.__TANDREL_HOST__.invoke('secret_set', {key: 'platform_credential', value: arguments[0]})"
                  ".catch(() => {});", SECRETS["credential"])
            wd.js("console.error('e2e console error', {token: arguments[0], api_key: arguments[1]});"
                  "console.warn('e2e console warning: Authorization: Bearer ' + arguments[0]);"
                  "console.error('e2e provider key ' + arguments[2]);"
                  "Promise.reject(new Error('e2e unhandled ' + arguments[3]));"
                  "window.__TANDREL_HOST__.invoke('no_such_command_e2e', {password: arguments[3]}).catch(() => {});",
                  SECRETS["token"], SECRETS["api_key"], SECRETS["provider_key"], "password=" + SECRETS["password"])
            text = wait_for(lambda: (lambda t: t if "e2e unhandled" in t and "no_such_command_e2e" in t else None)(
                self.log_text()), 10, "the page's lines in the log")
            for needle in ("page error: e2e console error", "page warn: e2e console warning",
                           "page unhandledrejection: Error: e2e unhandled", "bridge: refused a call: unknown command"):
                assert needle in text, f"{needle!r} not in the log:\n{text}"
            os.kill(host, signal.SIGTERM)
            code = wait_for(lambda: open(files["exit-code"]).read().strip(), 10, "the host to end")
            assert code == "0", code
            text = self.log_text()
            assert "end: SIGTERM: ending as Quit does" in text, text
        finally:
            releases.close()
        self.assert_no_secrets()

    def test_crash_report(self):
        for sig in (signal.SIGSEGV, signal.SIGABRT):
            before = set(os.listdir(self.logs)) if os.path.isdir(self.logs) else set()
            host = self.start_host()
            self.ready(host)
            host.send_signal(sig)
            code = host.wait(timeout=10)
            assert code == -sig, f"{sig.name}: ended with {code}, not by the signal"
            reports = [n for n in set(os.listdir(self.logs)) - before if n.startswith("crash-")]
            assert len(reports) == 1, f"{sig.name}: reports {reports}"
            with open(os.path.join(self.logs, reports[0])) as f:
                report = f.read()
            assert f"crashed: {sig.name}" in report and f"pid {host.pid}" in report and "backtrace:" in report, report
            # Noted by the next start, once.
            for run in range(2):
                again = self.start_host()
                self.ready(again)
                self.end(again)
            notes = [l for l in self.log_text().splitlines() if "an earlier run crashed" in l and reports[0][:-4] in l]
            assert len(notes) == 1, f"{sig.name}: noted {len(notes)} times"
            print(f"     {sig.name}: {reports[0]}, {len(report.splitlines())} lines, noted once")

    def assert_no_secrets(self):
        """No file in the logs folder holds any secret this run used."""
        text = self.log_text()
        assert text, "no log was written"
        leaked = [name for name, secret in SECRETS.items() if secret in text]
        assert not leaked, f"secrets in the log: {leaked}\n{text}"
        print(f"     {len(text.splitlines())} log lines, none with any of {len(SECRETS)} secrets")

    # -- the checks -----------------------------------------------------------------------------

    def test_one_instance(self):
        first = self.start_host("--hidden")
        self.ready(first)
        assert self.viewable() == [], "a start at log-in showed its window"
        # (second start's options, whether its wish reaches the first one)
        for argv, shows in [(["--hidden"], False), (["--no-such-option", "tandrel://elsewhere", "--"], True)]:
            started = time.monotonic()
            second = self.start_host(*argv)
            code = second.wait(timeout=10)
            took = time.monotonic() - started
            assert code == 0, f"{argv}: exit {code}"
            assert took < 3.0, f"{argv}: the second start took {took:.2f}s"
            if shows:
                self.window_id()
            else:
                time.sleep(0.5)
            assert len(self.viewable()) == (1 if shows else 0), f"{argv}: windows {self.viewable()}"
            assert len(web_processes(self.bus)) == 1, f"{argv}: web processes {web_processes(self.bus)}"
            print(f"     second start {argv}: exit 0 after {took * 1000:.0f} ms")
        assert first.poll() is None
        code, _ = self.end(first)
        assert code == 0, code

    def test_end_signals(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            if os.path.exists(self.state_file):
                os.remove(self.state_file)
            host = self.start_host()
            self.ready(host)
            self.window_id()
            code, took = self.end(host, sig)
            assert code == 0, f"{sig.name}: exit {code}"
            assert not self.name_owner(), f"{sig.name}: the name is still owned"
            assert os.path.exists(self.state_file), f"{sig.name}: the window's place was not saved"
            print(f"     {sig.name}: exit 0 after {took * 1000:.0f} ms")

    def test_window_comes_back(self):
        if os.path.exists(self.state_file):
            os.remove(self.state_file)
        host = self.start_host()
        self.ready(host)
        wid = self.window_id()
        subprocess.run(["xdotool", "windowsize", wid, "1000", "700"], env=self.env, check=True)
        subprocess.run(["xdotool", "windowmove", wid, "120", "90"], env=self.env, check=True)
        wait_for(lambda: self.geometry(wid) == (1000, 700, 120, 90), 5, "the window moved and resized")
        code, _ = self.end(host)
        assert code == 0, code
        saved = self.saved()
        assert saved == {"width": 1000, "height": 700, "x": 120, "y": 90, "maximized": False}, saved
        host = self.start_host()
        self.ready(host)
        self.window_id()
        assert self.geometry() == (1000, 700, 120, 90), self.geometry()
        self.end(host)

    def test_saved_place_held_to_the_screen(self):
        cases = [
            # (saved, expected geometry)
            ({"width": 1000, "height": 700, "x": 5000, "y": 4000, "maximized": False},
             (1000, 700, (SCREEN_W - 1000) // 2, (SCREEN_H - 700) // 2)),          # its monitor is gone
            ({"width": 300, "height": 200, "x": 10, "y": 20, "maximized": False}, (MIN_W, MIN_H, 10, 20)),
            ({"width": 4000, "height": 3000, "x": -50, "y": -60, "maximized": False}, (SCREEN_W, SCREEN_H, 0, 0)),
            ({"width": 900, "height": 650, "x": SCREEN_W - 100, "y": 50, "maximized": False},
             (900, 650, SCREEN_W - 900, 50)),                                      # half off the right edge
            ({"width": "wide", "x": 1}, (WIDTH, HEIGHT, (SCREEN_W - WIDTH) // 2, (SCREEN_H - HEIGHT) // 2)),
        ]
        for saved, expected in cases:
            self.write_state(saved)
            host = self.start_host()
            self.ready(host)
            self.window_id()
            got = self.geometry()
            self.end(host)
            assert got == expected, f"{saved}: {got}, not {expected}"

    def run(self):
        try:
            self.setup()
        except Exception as e:
            self.results.append(("start Xvfb and the session bus", e))
        else:
            for name, fn in [
                ("one instance: a second start hands over and exits 0 within 3 s", self.test_one_instance),
                ("SIGTERM, SIGINT, SIGHUP: exit 0 within 5 s, the window's place saved", self.test_end_signals),
                ("moved and resized, SIGTERM, started again: where it was", self.test_window_comes_back),
                ("a saved place is held to the screen and the minimum size", self.test_saved_place_held_to_the_screen),
                ("a crash leaves a report, noted once by the next start", self.test_crash_report),
                ("the log: start line, the page's console, refused calls, no secret", self.test_log),
                ("restart after an update: from the quit host, with its arguments, a clean state",
                 self.test_update_restart),
            ]:
                self.check(name, fn)
                for p in self.hosts:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                self.hosts = []
            # Every log the run wrote, the update's and the signals' included.
            self.check("no secret in any log the run wrote", self.assert_no_secrets)
            if os.environ.get("TANDREL_SHOW_LOG"):
                print(self.log_text())
        finally:
            self.teardown()
        failed = sum(1 for _, e in self.results if e)
        print(f"host-lifecycle: {len(self.results) - failed} passed, {failed} failed")
        return 0 if failed == 0 else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    p.add_argument("--automation-host")
    args = p.parse_args()
    for tool in ("Xvfb", "dbus-daemon", "xwininfo", "xdotool", "gdbus"):
        if not shutil.which(tool):
            print(f"host-lifecycle: skipped ({tool} missing; scripts/install-deps installs it)")
            return 77
    return LifecycleRun(args).run()


if __name__ == "__main__":
    sys.exit(main())
