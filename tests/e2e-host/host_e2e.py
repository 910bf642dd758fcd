#!/usr/bin/env python3
"""End-to-end tests of the real host (the automation build) under Xvfb, driven through
WebKitWebDriver over W3C WebDriver. Starts and stops everything it needs: Xvfb, a private
session bus, a loopback HTTP server standing in for "a page outside the app", a loopback update
server that the automation build takes its updates from (TANDREL_TEST_UPDATE_SERVER), a stub system
browser that records the links handed to it, and the driver (which starts the host). Near the end,
a stand-in for the backend on 127.0.0.1:8000 (taken only under the port's lock).

    host_e2e.py --host PATH/tandrel-desktop-automation --artifacts DIR [--display-server wayland]

With --display-server wayland the host runs in a Wayland session instead: Weston with its
headless backend, GDK_BACKEND=wayland, no X server at all.

Ends with one line "host-e2e: N passed, N failed"; exit code 0 only when all passed.
Python 3 standard library only.
"""
import argparse
import base64
import fcntl
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request
import zipfile

WIDTH, HEIGHT, MIN_W, MIN_H = 1200, 800, 800, 600
SCREEN_W, SCREEN_H = 1600, 1000
PORT_8000_LOCK = "/tmp/tandrel-8000.lock"
# The start of the line the host's window-thread watch writes for work over 50 ms on that thread
# (src/core/window_watch.h).
BUSY_LINE = "tandrel-desktop: the window's thread was busy "
# How soon a command answers while another one waits.
ANSWER_WITHIN_MS = 250
# The content-security policy the host serves its pages with (src/core/assets.cpp,
# content_security_policy(); a host test checks that this copy is the same text).
CONTENT_SECURITY_POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; connect-src 'self' http://127.0.0.1:8000 http://localhost:8000; object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; frame-ancestors 'none'; base-uri 'self'; form-action 'none'"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, what, interval=0.1):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = predicate()
            if last:
                return last
        except Exception as e:  # keep polling until the deadline
            last = e
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout}s waiting for {what} (last: {last!r})")


class Processes:
    """Every process this run starts, each in its own process group, stopped at the end."""

    def __init__(self):
        self.procs = []

    def start(self, name, argv, **kw):
        p = subprocess.Popen(argv, start_new_session=True, **kw)
        self.procs.append((name, p))
        return p

    def stop_all(self):
        for name, p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for name, p in reversed(self.procs):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(timeout=5)


# ---------------------------------------------------------------------------------------------
# Loopback "outside" server


class OutsideServer:
    def __init__(self):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                outer.requests.append(self.path)
                body = (
                    b"<!doctype html><title>Outside</title><script>"
                    b"window.__outside_saw_host = typeof window.__TANDREL_HOST__;</script>"
                    if not self.path.startswith("/cors")
                    else b"loopback-ok"
                )
                self.send_response(200)
                self.send_header("Content-Type", "text/html" if not self.path.startswith("/cors") else "text/plain")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# ---------------------------------------------------------------------------------------------
# Loopback update server (the automation build takes its updates from it)


class UpdateServer:
    """Offers version 0.2.0 for this platform. The download sends its headers and the first bytes
    of a large file, then nothing more: an install stays in progress. Once a download has begun,
    manifest requests get no answer at all: a check stays in progress. While hold_manifest is set,
    manifest answers wait for manifest_released."""

    def __init__(self):
        self.requests = []
        self.release = threading.Event()
        self.download_started = threading.Event()
        self.hold_manifest = threading.Event()     # while set, manifest requests wait...
        self.manifest_released = threading.Event()  # ...for this
        outer = self
        # Syntactically a minisign signature ("ED", a key id, zero bytes) whose trusted comment
        # names this release, so the download starts: it is never checked, the download never
        # completes.
        platform = f"linux-{os.uname().machine}"
        sig_line = base64.b64encode(b"ED" + bytes(8) + bytes(64)).decode()
        glob_line = base64.b64encode(bytes(64)).decode()
        signature = base64.b64encode(
            (f"untrusted comment: e2e\n{sig_line}\ntrusted comment: tandrel-desktop 0.2.0 {platform}\n"
             f"{glob_line}\n").encode()).decode()
        self.manifest = json.dumps({"version": "0.2.0", "platforms": {
            platform: {"url": "https://updates.test/download/tandrel-desktop",
                                            "signature": signature}}}).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_GET(self):
                outer.requests.append(self.path)
                if self.path.startswith("/download/"):
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Length", str(50_000_000))
                    self.end_headers()
                    self.wfile.write(b"#!/bin/sh\necho new\n")
                    self.wfile.flush()
                    outer.download_started.set()
                    outer.release.wait(120)
                    return
                if outer.download_started.is_set():
                    outer.release.wait(120)
                    return
                if outer.hold_manifest.is_set():
                    outer.manifest_released.wait(120)
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(outer.manifest)))
                self.end_headers()
                self.wfile.write(outer.manifest)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def origin(self):
        return f"http://127.0.0.1:{self.port}"

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


# How often the host reloads the interface in a row after its web process died.
ReloadBudgetMax = 3


class BackendProbe:
    """Stands in for the backend on 127.0.0.1:8000 and records the paths asked for."""

    def __init__(self):
        self._paths = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                outer._paths.append(self.path)
                body = b'{"items":[],"total":0}'
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 8000), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def paths(self):
        return list(self._paths)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SilentBackend:
    """A backend on 127.0.0.1:8000 that takes every connection and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 8000))
        self.sock.listen(16)
        self.held = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    def accept(self):
        self.sock.settimeout(0.2)
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
                self.held.append(conn)
            except OSError:
                pass

    def close(self):
        self.stop.set()
        self.thread.join(5)
        for c in self.held:
            c.close()
        self.sock.close()


def children(pid):
    out = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                out += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def is_gone(pid):
    """True once `pid` has ended (exited and perhaps not yet reaped by its parent)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


# ---------------------------------------------------------------------------------------------
# WebDriver client


class WebDriverError(Exception):
    def __init__(self, status, payload):
        super().__init__(f"HTTP {status}: {payload}")
        self.status = status
        self.payload = payload


class Session:
    def __init__(self, base):
        self.base = base
        self.id = None

    def call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raw = e.read()
            try:
                payload = json.loads(raw).get("value")
            except ValueError:
                payload = raw.decode(errors="replace")
            raise WebDriverError(e.code, payload) from None

    def s(self, method, path, body=None, timeout=30):
        return self.call(method, f"/session/{self.id}{path}", body, timeout)

    def open(self, host_binary):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": host_binary, "args": []},
            "timeouts": {"script": 20000, "pageLoad": 20000},
        }}}
        value = self.call("POST", "/session", caps, timeout=90)
        self.id = value["sessionId"]
        return value

    def js(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def js_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, cmd, args):
        return self.js_async(
            "const done = arguments[arguments.length - 1];"
            "window.__TANDREL_HOST__.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: v}), e => done({err: e, type: typeof e}));",
            cmd, args)

    def url(self):
        return self.s("GET", "/url")


# ---------------------------------------------------------------------------------------------
# The run


class Run:
    def __init__(self, args):
        self.args = args
        self.procs = Processes()
        self.tmp = tempfile.mkdtemp(prefix="tandrel-host-e2e-")
        self.results = []
        self.env = None
        self.display = None
        self.bus = None
        self.outside = None
        self.wd = None
        self.driver = None
        self.updates = None
        self.opened_log = os.path.join(self.tmp, "opened-links.txt")
        # What an install would replace: a stand-in that records a restart into it.
        self.update_dir = os.path.join(self.tmp, "update-target")
        self.update_target = os.path.join(self.update_dir, "tandrel-desktop")
        self.restart_marker = os.path.join(self.tmp, "restarted")
        self.wayland = args.display_server == "wayland"

    # -- environment ------------------------------------------------------------------------

    def setup(self):
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "runtime")
        data = os.path.join(home, ".local", "share")
        config = os.path.join(home, ".config")
        for d in (home, data, config, os.path.join(home, ".cache")):
            os.makedirs(d, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)

        # A stub "system browser": records each link it is asked to open.
        stub = os.path.join(self.tmp, "stub-browser")
        with open(stub, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened_log}"\n')
        os.chmod(stub, 0o755)
        apps = os.path.join(data, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "tandrel-stub-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Stub browser\n"
                    f"Exec={stub} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n"
                    "x-scheme-handler/http=tandrel-stub-browser.desktop\n"
                    "x-scheme-handler/https=tandrel-stub-browser.desktop\n")

        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "WAYLAND", "XDG_", "DISPLAY", "GIO_", "BROWSER"))}
        env.update({
            "HOME": home, "XDG_DATA_HOME": data, "XDG_CONFIG_HOME": config,
            "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_RUNTIME_DIR": runtime,
            "XDG_DATA_DIRS": f"{data}:/usr/local/share:/usr/share",
            "NO_AT_BRIDGE": "1", "GDK_BACKEND": self.args.display_server, "LANG": "C.UTF-8",
        })
        if self.wayland:
            self.start_weston(env, runtime)
        else:
            self.start_xvfb(env)
        self.start_session(env)

    def start_weston(self, env, runtime):
        """A headless Weston on a socket of its own in the private runtime folder."""
        socket_name = "wayland-tandrel-e2e"
        log = os.path.join(self.tmp, "weston.log")
        self.procs.start("weston", ["weston", "--backend=headless-backend.so", f"--socket={socket_name}",
                                    f"--width={SCREEN_W}", f"--height={SCREEN_H}", "--idle-time=0",
                                    "--no-config", f"--log={log}"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        wait_for(lambda: os.path.exists(os.path.join(runtime, socket_name)), 20,
                 f"Weston's socket (log: {log})")
        env["WAYLAND_DISPLAY"] = socket_name

    def start_xvfb(self, env):
        # Xvfb picks a free display and tells us which.
        read_fd, write_fd = os.pipe()
        self.procs.start("Xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                  f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp", "-noreset"],
                         pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        env["DISPLAY"] = self.display

    def start_session(self, env):
        # A private session bus when dbus-daemon is there; otherwise none (and no autolaunch).
        if shutil.which("dbus-daemon"):
            # No service directories: nothing is activated on this bus (no accessibility bus or
            # other daemons outliving the run), only the host and this script talk on it.
            conf = os.path.join(self.tmp, "session-bus.conf")
            with open(conf, "w") as f:
                f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                        ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                        f"<busconfig><type>session</type><listen>unix:dir={self.tmp}</listen>"
                        "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                        "<allow own=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n")
            bus = self.procs.start("dbus-daemon", ["dbus-daemon", f"--config-file={conf}", "--nofork", "--print-address"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
            self.bus = bus.stdout.readline().strip()
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        else:
            env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        self.env = env

        self.outside = OutsideServer()

        # The automation build's updater asks the loopback update server, and an install would
        # replace the stand-in program.
        self.updates = UpdateServer()
        os.makedirs(self.update_dir)
        self.update_target_text = f'#!/bin/sh\ntouch "{self.restart_marker}"\n'
        with open(self.update_target, "w") as f:
            f.write(self.update_target_text)
        os.chmod(self.update_target, 0o755)
        env["TANDREL_TEST_UPDATE_SERVER"] = self.updates.origin()
        env["TANDREL_TEST_UPDATE_TARGET"] = self.update_target

        # Interpreters whose version query never answers, first on the host's PATH, and a backend
        # folder in its working folder: start_backend then waits on them.
        stubs = os.path.join(self.tmp, "hanging-python")
        os.makedirs(stubs)
        os.makedirs(os.path.join(self.tmp, "backend"))
        for name in ("python3", "python", "py"):
            stub_path = os.path.join(stubs, name)
            with open(stub_path, "w") as f:
                f.write('#!/bin/sh\n[ "$1" = --version ] && exec sleep 12\nexit 1\n')
            os.chmod(stub_path, 0o755)
        env["PATH"] = stubs + os.pathsep + env.get("PATH", "/usr/bin:/bin")

        port = free_port()
        # The host's own diagnostic lines reach the driver's standard error.
        self.driver_log = os.path.join(self.tmp, "driver-stderr.txt")
        with open(self.driver_log, "w") as log:
            self.driver = self.procs.start("WebKitWebDriver", ["WebKitWebDriver", f"--port={port}"],
                                           stdout=subprocess.DEVNULL, stderr=log, env=env, cwd=self.tmp)
        self.wd = Session(f"http://127.0.0.1:{port}")
        wait_for(lambda: self.wd.call("GET", "/status", timeout=2).get("ready"), 20, "WebKitWebDriver")
        self.wd.open(os.path.abspath(self.args.host))

    def teardown(self):
        if self.wd and self.wd.id:
            try:
                self.wd.call("DELETE", f"/session/{self.wd.id}", timeout=15)
            except Exception:
                pass
        if self.outside:
            self.outside.close()
        if self.updates:
            self.updates.close()
        self.procs.stop_all()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # -- helpers --------------------------------------------------------------------------------

    def check(self, name, fn):
        started = time.monotonic()
        try:
            fn()
            self.results.append((name, None))
            print(f"ok   {name} ({time.monotonic() - started:.1f}s)", flush=True)
        except Exception as e:
            self.results.append((name, e))
            print(f"FAIL {name}: {e}", flush=True)
            if not isinstance(e, AssertionError):
                traceback.print_exc()

    def opened_links(self):
        try:
            with open(self.opened_log) as f:
                return [l.strip() for l in f if l.strip()]
        except FileNotFoundError:
            return []

    def x_window(self, title):
        """(width, height, x, y) of the top-level X window with this exact title, or None."""
        out = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.display],
                             capture_output=True, text=True, env=self.env).stdout
        for line in out.splitlines():
            m = re.match(r'\s*0x[0-9a-f]+ "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
            if m and m.group(1) == title:
                return tuple(int(m.group(i)) for i in range(2, 6))
        return None

    def gdbus(self, *argv):
        return subprocess.run(["gdbus", *argv], capture_output=True, text=True, env=self.env, timeout=10)

    def visibility(self):
        return self.wd.js("return document.visibilityState;")

    # -- the checks -----------------------------------------------------------------------------

    def test_window(self):
        if self.wayland:
            # A Wayland client neither knows nor sets its position: the compositor places it.
            assert self.wd.s("GET", "/title") == "Tandrel"
            inner = wait_for(lambda: (lambda v: v if v == [WIDTH, HEIGHT] else None)(
                self.wd.js("return [window.innerWidth, window.innerHeight];")), 10, "the window at 1200x800")
            assert inner == [WIDTH, HEIGHT], f"inner size {inner}"
            return
        size = wait_for(lambda: self.x_window("Tandrel"), 10, "an X window titled Tandrel")
        w, h, x, y = size
        assert (w, h) == (WIDTH, HEIGHT), f"window size {w}x{h}"
        assert (x, y) == ((SCREEN_W - WIDTH) // 2, (SCREEN_H - HEIGHT) // 2), f"window not centred: +{x}+{y}"
        inner = self.wd.js("return [window.innerWidth, window.innerHeight];")
        assert inner == [WIDTH, HEIGHT], f"inner size {inner}"

    def test_minimum_size(self):
        self.wd.s("POST", "/window/rect", {"width": 500, "height": 400})
        inner = wait_for(lambda: (lambda v: v if v != [WIDTH, HEIGHT] else None)(
            self.wd.js("return [window.innerWidth, window.innerHeight];")), 5, "a resize")
        assert inner == [MIN_W, MIN_H], f"shrunk below the minimum: {inner}"
        self.wd.s("POST", "/window/rect", {"width": WIDTH, "height": HEIGHT})
        wait_for(lambda: self.wd.js("return [window.innerWidth, window.innerHeight];") == [WIDTH, HEIGHT],
                 5, "the size restored")

    def test_entry_page(self):
        assert self.wd.url().startswith("tandrel://app/"), self.wd.url()
        assert self.wd.s("GET", "/title") == "Tandrel"
        assert self.wd.js("return document.querySelector('#root') !== null;")

    def test_runs_under_policy(self):
        """The interface runs under the policy: its script and stylesheet load, it draws the
        sign-in page, and nothing it does for a few seconds is refused."""
        self.wd.js("window.__e2e_violations = [];"
                   "document.addEventListener('securitypolicyviolation', e => window.__e2e_violations.push("
                   "e.effectiveDirective + ' ' + e.blockedURI + ' ' + e.sourceFile + ':' + e.lineNumber), true);")
        wait_for(lambda: self.wd.js("return document.querySelector('input[type=email], input[type=password]') !== null;"),
                 20, "the interface to draw its sign-in page")
        styled = self.wd.js("return [...document.styleSheets].some(s => { try { return s.cssRules.length > 0; }"
                            " catch (e) { return false; } });")
        assert styled, "the stylesheet did not load"
        time.sleep(3)
        found = self.wd.js("return window.__e2e_violations;")
        assert found == [], f"content-policy violations: {found}"

    def test_marker(self):
        kind = self.wd.js("return typeof (window.__TANDREL_HOST__ && window.__TANDREL_HOST__.invoke);")
        assert kind == "function", kind
        # The marker cannot be replaced by page code.
        still = self.wd.js("try { window.__TANDREL_HOST__ = null; } catch (e) {}"
                           "return typeof window.__TANDREL_HOST__.invoke;")
        assert still == "function"

    def test_get_version(self):
        r = self.wd.invoke("get_version", {})
        assert r == {"ok": {"version": "0.1.0", "name": "Tandrel Desktop"}}, r
        r = self.wd.invoke("get_version", None)  # null arguments count as none
        assert r == {"ok": {"version": "0.1.0", "name": "Tandrel Desktop"}}, r

    def test_appearance(self):
        """The page's 外观 choice reaches the host: kept for the next start, and the window follows at
        once (GTK's dark preference, which WebKit reports to the page as the system's scheme)."""
        stored = os.path.join(self.env["XDG_CONFIG_HOME"], "tandrel-desktop", "appearance")
        dark_query = "return matchMedia('(prefers-color-scheme: dark)').matches;"
        assert self.wd.js(dark_query) is False, "this session's desktop asks for nothing dark"
        r = self.wd.invoke("set_appearance", {"appearance": "dark"})
        assert r.get("ok", {}).get("success") is True and r["ok"]["appearance"] == "dark", r
        with open(stored) as f:
            assert f.read() == "dark\n"
        wait_for(lambda: self.wd.js(dark_query) is True, 10, "the page's colour scheme turning dark")
        r = self.wd.invoke("set_appearance", {"appearance": "blue"})
        assert r.get("ok", {}).get("success") is False and r["ok"]["appearance"] == "dark", r
        r = self.wd.invoke("set_appearance", {"appearance": None})
        assert r.get("type") == "string" and "`appearance`" in r.get("err", ""), r
        r = self.wd.invoke("set_appearance", {"appearance": "system"})
        assert r.get("ok", {}).get("success") is True, r
        wait_for(lambda: self.wd.js(dark_query) is False, 10, "the page's colour scheme back to the system's")
        with open(stored) as f:
            assert f.read() == "system\n"

    def test_rejections(self):
        r = self.wd.invoke("get_versoin", {})
        assert r.get("type") == "string" and "get_versoin" in r.get("err", ""), r
        r = self.wd.invoke("proxy_request", {"method": "GET"})
        assert r.get("type") == "string" and "path" in r.get("err", "") and "proxy_request" in r["err"], r
        r = self.wd.invoke("proxy_request", {"method": "GET", "path": 7})
        assert r.get("type") == "string" and "path" in r.get("err", ""), r
        # A deadline that is not a whole number of milliseconds is refused before anything is sent.
        for bad in ("20000", -1, 1.5, 2 ** 53):
            r = self.wd.invoke("proxy_request", {"method": "GET", "path": "/t", "timeout_ms": bad})
            assert r.get("type") == "string" and "`timeout_ms`" in r.get("err", "") and "proxy_request" in r["err"], r
        # Arguments nested deeper than the bound: refused with the argument error, and the host
        # still answers afterwards.
        r = self.wd.js_async(
            "const done = arguments[arguments.length - 1];"
            "let deep = 1; for (let i = 0; i < 40; i++) deep = [deep];"
            "window.__TANDREL_HOST__.invoke('proxy_request', {method: 'GET', path: deep})"
            ".then(v => done({ok: v}), e => done({err: String(e)}));")
        assert r == {"err": "invalid argument `path` for command `proxy_request`: nested deeper than 32 levels"}, r
        assert self.wd.invoke("get_version", {}).get("ok", {}).get("version") == "0.1.0"

    def test_only_the_top_document_reaches_the_bridge(self):
        # The message channel exists in every frame; only the top document's bridge script can
        # make a call the host answers. An about:blank iframe of the app's page (same origin)
        # and the top document's raw channel are both refused, and nothing runs.
        r = self.wd.js_async(
            "const done = arguments[arguments.length - 1];"
            "const f = document.createElement('iframe'); document.body.appendChild(f);"
            "const send = (w) => w.webkit.messageHandlers.tandrel.postMessage('{\"cmd\":\"get_version\",\"args\":{}}')"
            "  .then(t => JSON.parse(t), e => ({failed: String(e)}));"
            "Promise.all([send(f.contentWindow), send(window)]).then(r => {"
            "  f.remove(); done({frame: r[0], top: r[1], marker: typeof f.contentWindow});"
            "});")
        refused = {"error": "the host bridge only answers the app's own pages"}
        assert r.get("frame") == refused, r
        assert r.get("top") == refused, r
        assert self.wd.invoke("get_version", {}).get("ok", {}).get("version") == "0.1.0"

    def test_message_size_limit(self):
        # Calls over the bridge's limit (33 MiB of UTF-8) are refused with its text and nothing
        # runs: 40 MiB of ASCII, and 12 M Chinese characters (within the limit in UTF-16 units,
        # 36 MiB in UTF-8). A message that large straight through the channel is refused too,
        # without its text being taken. The host answers at once afterwards. A call within the
        # limit reaches its command (a body one byte over the proxy's own 16 MiB: refused by the
        # proxy, nothing sent), and taking it apart does not hold the window's thread (the watch
        # at the end of the run).
        too_large = "the bridge message is larger than 33 MiB"
        r = self.wd.js_async(
            "const done = arguments[arguments.length - 1];"
            "const host = window.__TANDREL_HOST__;"
            "const call = (body) => host.invoke('proxy_request', {method: 'POST', path: '/notes', body})"
            "  .then(v => ({ok: v}), e => ({err: String(e)}));"
            "(async () => {"
            "  const out = {};"
            "  out.within = await call('x'.repeat((16 << 20) + 1));"
            "  out.ascii = await call('x'.repeat(40 << 20));"
            "  out.chinese = await call('\u5de5'.repeat(12 << 20));"
            "  out.raw = await window.webkit.messageHandlers.tandrel.postMessage('x'.repeat(34 << 20))"
            "    .then(t => JSON.parse(t), e => ({failed: String(e)}));"
            "  const t0 = performance.now();"
            "  out.version = await host.invoke('get_version', {});"
            "  out.ms = performance.now() - t0;"
            "  done(out);"
            "})();")
        assert r.get("within") == {"err": "Network error: the request body is larger than 16 MiB"}, r.get("within")
        assert r.get("ascii") == {"err": too_large}, r.get("ascii")
        assert r.get("chinese") == {"err": too_large}, r.get("chinese")
        assert r.get("raw") == {"error": "the host bridge only answers the app's own pages"}, r.get("raw")
        assert r.get("version") == {"version": "0.1.0", "name": "Tandrel Desktop"}, r
        assert r.get("ms", 1e9) < ANSWER_WITHIN_MS, r

        # A large call and a small one right behind it reach their command in the order they were
        # made (the large one is taken apart off the window's thread): the last choice is kept.
        stored = os.path.join(self.env["XDG_CONFIG_HOME"], "tandrel-desktop", "appearance")
        r = self.wd.js_async(
            "const done = arguments[arguments.length - 1];"
            "const host = window.__TANDREL_HOST__;"
            "Promise.all([host.invoke('set_appearance', {appearance: 'dark', note: 'x'.repeat(8 << 20)}),"
            "             host.invoke('set_appearance', {appearance: 'light'}),"
            "             host.invoke('set_appearance', {appearance: 'system'})])"
            ".then(v => done(v.map(a => a.appearance)), e => done('error: ' + e));")
        assert r == ["dark", "light", "system"], r
        with open(stored) as f:
            kept = f.read()
        assert kept == "system\n", f"the calls reached set_appearance out of order: {kept!r} kept"

    def test_async_command(self):
        # An async command answers from the runtime's thread; the answer must reach the page.
        # It may touch the shared backend port, so it runs under that port's lock; when another
        # suite keeps the port for long, the check is skipped rather than waited for.
        with open(PORT_8000_LOCK, "a") as lock:
            deadline = time.monotonic() + 60
            while True:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    break
                except BlockingIOError:
                    if time.monotonic() > deadline:
                        print("     (port 8000 busy for 60 s: async round trip skipped)")
                        return
                    time.sleep(0.5)
            r = self.wd.invoke("proxy_request", {"method": "GET", "path": "/employees", "timeout_ms": 5000})
        if "ok" in r:
            assert isinstance(r["ok"], dict) and "_s" in r["ok"] and "_d" in r["ok"], r
        else:
            assert r.get("type") == "string" and r["err"], r

    def test_diagnostics_export(self):
        # The page asks what the archive holds, then has it written into a folder it names; the
        # archive opens, names the real web engine, holds the host's own log and no secret.
        listed = self.wd.invoke("diagnostics_contents", {})
        kinds = [i["kind"] for i in listed["ok"]["items"]]
        assert kinds[0] == "versions" and "log" in kinds and "settings" in kinds, listed
        folder = os.path.join(self.tmp, "诊断 导出")
        os.makedirs(folder)
        secret = "tk_live_E2E_DIAGNOSTICS_42"
        settings = json.dumps({"appearance": "dark", "token": secret, "note": f"Bearer {secret}"})
        paths = []
        for _ in range(2):
            r = self.wd.invoke("export_diagnostics", {"folder": folder, "settings": settings})
            assert "ok" in r, r
            paths.append(r["ok"]["path"])
        assert paths[0] != paths[1] and sorted(os.listdir(folder)) == sorted(os.path.basename(p) for p in paths), paths
        with zipfile.ZipFile(paths[0]) as z:
            assert z.testzip() is None
            names = z.namelist()
            assert "logs/tandrel-desktop.log" in names, names
            assert re.search(r"web engine: WebKitGTK \d+\.\d+\.\d+", z.read("versions.txt").decode()), names
            assert json.loads(z.read("interface-settings.json")).get("appearance") == "dark"
        with open(paths[0], "rb") as f:
            assert secret.encode() not in f.read()
        r = self.wd.invoke("export_diagnostics", {"folder": os.path.join(self.tmp, "missing"), "settings": "{}"})
        assert r.get("type") == "string" and r["err"].startswith("The folder does not exist: "), r

    def test_folder_dialog_title(self):
        # The page's own title on the desktop's folder dialog; Escape cancels it: null.
        if self.wayland:
            print("     (Wayland: top-level titles are not listed; checked under X11)")
            return
        title = "选择诊断包的保存位置"
        self.wd.js("window.__picked = undefined;"
                   "window.__TANDREL_HOST__.invoke('choose_folder', {title: arguments[0]})"
                   ".then(v => { window.__picked = {ok: v}; }, e => { window.__picked = {err: String(e)}; });"
                   "return 1;", title)
        wait_for(lambda: self.x_window(title) is not None, 10, "the folder dialog with the page's title")
        # No window manager here: the dialog is given the keyboard directly.
        subprocess.run(["xdotool", "search", "--name", f"^{title}$", "windowfocus", "--sync", "%1",
                        "key", "--clearmodifiers", "Escape"], env=self.env, capture_output=True, timeout=10)
        wait_for(lambda: self.wd.js("return window.__picked || null;") is not None, 10, "the dialog's answer")
        assert self.wd.js("return window.__picked;") == {"ok": None}
        assert self.x_window(title) is None

    def test_client_route_reload(self):
        # Every path outside the table is answered with the entry page, with its type and policy.
        r = self.wd.js_async(
            "const done = arguments[arguments.length - 1];"
            "const get = p => fetch(p).then(r => r.text().then(t => [t, r.headers.get('content-type'),"
            " r.headers.get('content-security-policy') || '']));"
            "Promise.all(['/index.html', '/settings', '/market?tab=plans', '/assets/gone-1234.js'].map(get))"
            ".then(done, e => done('error: ' + e));")
        assert isinstance(r, list), r
        index = r[0]
        assert "<title>Tandrel</title>" in index[0] and index[1].startswith("text/html"), index[:2]
        assert index[2] == CONTENT_SECURITY_POLICY, index[2]
        for other in r[1:]:
            assert other == index, other[:2]
        # A reload at a client route: the entry page loads again, with the bridge, at that route.
        self.wd.s("POST", "/url", {"url": "tandrel://app/settings"})
        assert self.wd.s("GET", "/title") == "Tandrel"
        self.wd.s("POST", "/refresh", {})
        assert self.wd.s("GET", "/title") == "Tandrel"
        assert self.wd.url().startswith("tandrel://app/"), self.wd.url()
        assert self.wd.js("return typeof window.__TANDREL_HOST__.invoke;") == "function"
        # The entry page's own scripts, then the interface's entry script that its starter adds
        # once the page has drawn (its stylesheet first).
        expected = re.findall(r'<script[^>]*src="([^"]+)"', index[0]) + re.findall(r'data-entry="([^"]+)"', index[0])
        assert len(expected) == 3, expected
        scripts = wait_for(
            lambda: (lambda s: s if s == expected else None)(
                self.wd.js("return [...document.scripts].map(s => s.getAttribute('src')).filter(Boolean);")),
            10, "the entry page's scripts and the interface's")
        assert scripts == expected, scripts

    def test_page_facilities(self):
        stored = self.wd.js("localStorage.setItem('e2e-probe', 'x'); return localStorage.getItem('e2e-probe');")
        assert stored == "x"
        uuid = self.wd.js("return crypto.randomUUID();")
        assert re.fullmatch(r"[0-9a-f-]{36}", uuid or ""), uuid
        history = self.wd.js("history.pushState({}, '', '/team'); return location.href;")
        assert history == "tandrel://app/team", history
        # The page reaches its own origin and the loopback backend only: any other address, even
        # another loopback port, is refused by the policy before a request leaves.
        r = self.wd.js_async("const done = arguments[arguments.length - 1];"
                             "document.addEventListener('securitypolicyviolation',"
                             " e => done('refused: ' + e.effectiveDirective), {once: true});"
                             "fetch(arguments[0]).then(r => r.text()).then(t => done(t), e => {});",
                             self.outside.url("/cors"))
        assert r == "refused: connect-src", r
        time.sleep(0.3)
        assert "/cors" not in self.outside.requests, self.outside.requests

    def test_frames_refused(self):
        r = self.wd.js_async(
            "const done = arguments[arguments.length - 1];"
            "document.addEventListener('securitypolicyviolation', e => done(e.violatedDirective), {once: true});"
            "const f = document.createElement('iframe'); f.src = arguments[0]; document.body.appendChild(f);"
            "setTimeout(() => done('loaded without objection'), 3000);",
            self.outside.url("/framed"))
        assert r == "frame-src", r
        time.sleep(0.3)
        assert "/framed" not in self.outside.requests, self.outside.requests

    def test_outside_pages(self):
        before = len(self.opened_links())
        # A navigation of the view to another address is refused and the link goes to the browser.
        # (The driver waits for a load that never comes: keep its wait short for this one.)
        self.wd.s("POST", "/timeouts", {"pageLoad": 2000})
        try:
            self.wd.s("POST", "/url", {"url": self.outside.url("/outside")}, timeout=30)
        except WebDriverError:
            pass  # the driver may report the refused load; what matters is where the view is
        finally:
            self.wd.s("POST", "/timeouts", {"pageLoad": 20000})
        assert self.wd.url().startswith("tandrel://app/"), self.wd.url()
        self.wd.js("location.href = arguments[0];", self.outside.url("/by-script"))
        self.wd.js("window.open(arguments[0]);", self.outside.url("/popup"))
        # A link with target=_blank, clicked as a user would.
        link = self.wd.js("const a = document.createElement('a'); a.href = arguments[0]; a.target = '_blank';"
                          "a.textContent = 'details'; a.id = 'e2e-blank-link';"
                          "a.style = 'position:fixed;left:10px;top:10px;z-index:99999;background:#fff';"
                          "document.body.appendChild(a); return a;", self.outside.url("/blank-link"))
        element = next(iter(link.values()))
        self.wd.s("POST", f"/element/{element}/click", {})
        wanted = {self.outside.url(p) for p in ("/outside", "/by-script", "/popup", "/blank-link")}
        wait_for(lambda: wanted <= set(self.opened_links()[before:]), 10,
                 f"the system browser to be handed {sorted(wanted)} (got {self.opened_links()[before:]})")
        time.sleep(0.5)
        assert self.wd.url().startswith("tandrel://app/"), self.wd.url()
        assert len(self.wd.s("GET", "/window/handles")) == 1
        assert not [p for p in self.outside.requests if p != "/cors"], self.outside.requests
        assert self.wd.js("return typeof window.__TANDREL_HOST__.invoke;") == "function"

    def test_screenshot(self):
        os.makedirs(self.args.artifacts, exist_ok=True)
        self.wd.s("POST", "/url", {"url": "tandrel://app/"})
        time.sleep(1.0)
        png = base64.b64decode(self.wd.s("GET", "/screenshot"))
        assert png[:8] == b"\x89PNG\r\n\x1a\n"
        name = "host-main-window-wayland.png" if self.wayland else "host-main-window.png"
        path = os.path.join(self.args.artifacts, name)
        with open(path, "wb") as f:
            f.write(png)
        print(f"     screenshot: {path}")

    # -- the tray over D-Bus --------------------------------------------------------------------

    def tray_owner(self):
        names = self.gdbus("call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames").stdout
        for name in re.findall(r"'(:[0-9.]+)'", names):
            r = self.gdbus("introspect", "--session", "--dest", name, "--object-path",
                           "/org/ayatana/NotificationItem/com_tandrel_desktop")
            if r.returncode == 0 and "org.kde.StatusNotifierItem" in r.stdout:
                return name
        return None

    def tray_menu_ids(self, owner):
        r = self.gdbus("call", "--session", "--dest", owner, "--object-path",
                       "/org/ayatana/NotificationItem/com_tandrel_desktop/Menu",
                       "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")
        assert r.returncode == 0, r.stderr
        ids = {}
        for m in re.finditer(r"\((\d+), \{[^}]*'label': <'([^']*)'>", r.stdout):
            ids[m.group(2)] = int(m.group(1))
        return ids

    def tray_click(self, owner, item):
        r = self.gdbus("call", "--session", "--dest", owner, "--object-path",
                       "/org/ayatana/NotificationItem/com_tandrel_desktop/Menu",
                       "--method", "com.canonical.dbusmenu.Event", "--", str(item), "clicked", "<0>", "0")
        assert r.returncode == 0, r.stderr

    def test_tray(self):
        if not self.bus:
            print("     (no session bus: tray checks skipped)")
            return
        owner = wait_for(self.tray_owner, 10, "the tray item on the session bus")
        title = self.gdbus("call", "--session", "--dest", owner, "--object-path",
                           "/org/ayatana/NotificationItem/com_tandrel_desktop", "--method",
                           "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Title").stdout
        assert "'Tandrel'" in title, title
        ids = self.tray_menu_ids(owner)
        assert "Show / Hide" in ids and "Quit" in ids, ids
        assert ids["Show / Hide"] < ids["Quit"], ids

        assert self.visibility() == "visible"
        self.tray_click(owner, ids["Show / Hide"])
        wait_for(lambda: self.visibility() == "hidden", 5, "the window hidden")
        self.tray_click(owner, ids["Show / Hide"])
        wait_for(lambda: self.visibility() == "visible", 5, "the window shown again")

        # The secondary activation stands for the left click: it shows, and never hides.
        self.tray_click(owner, ids["Show / Hide"])
        wait_for(lambda: self.visibility() == "hidden", 5, "the window hidden")
        r = self.gdbus("call", "--session", "--dest", owner, "--object-path",
                       "/org/ayatana/NotificationItem/com_tandrel_desktop", "--method",
                       "org.kde.StatusNotifierItem.SecondaryActivate", "0", "0")
        assert r.returncode == 0, r.stderr
        wait_for(lambda: self.visibility() == "visible", 5, "the window shown by the secondary activation")
        r = self.gdbus("call", "--session", "--dest", owner, "--object-path",
                       "/org/ayatana/NotificationItem/com_tandrel_desktop", "--method",
                       "org.kde.StatusNotifierItem.SecondaryActivate", "0", "0")
        time.sleep(0.5)
        assert self.visibility() == "visible"

    def test_gl_drivers(self):
        """Without compositing the window's process loads no GL driver on X11 (no EGL vendor, no
        GLX driver; under Wayland it keeps GDK's), while the web process, which needs EGL, still
        loads it, and neither sees the variables set for the window's start. The web process runs
        its scripts with the JIT (JavaScriptCore's defaults): the host sets no JSC_ variable."""
        def drivers(pid):
            with open(f"/proc/{pid}/maps") as f:
                return sorted({line.split()[-1].rsplit("/", 1)[-1] for line in f
                               if re.search(r"/(libEGL_\w+|libGLX_\w+|\w+_dri|libLLVM[-\w.]*)\.so", line)})
        def environment(pid):
            with open(f"/proc/{pid}/environ", "rb") as f:
                return {e.split(b"=", 1)[0].decode() for e in f.read().split(b"\0") if b"=" in e}
        host = self.host_pid()
        web = [c for c in children(host) if process_name(c) == "WebKitWebProces"]
        assert len(web) == 1, f"web processes of the host: {web}"
        assert any(d.startswith("libEGL_") for d in drivers(web[0])), \
            f"the web process loaded no EGL driver: {drivers(web[0])}"
        leaked = {v for v in environment(web[0]) - set(os.environ)
                  if v in ("GDK_GL", "__EGL_VENDOR_LIBRARY_FILENAMES") or v.startswith("JSC_")}
        assert not leaked, f"the web process inherited {sorted(leaked)}"
        if not self.wayland:
            assert drivers(host) == [], f"the window's process loaded {drivers(host)}"

    def host_pid(self):
        hosts = [c for c in children(self.driver.pid)
                 if (process_name(c) or "").startswith("tandrel-desktop") and not is_gone(c)]
        assert len(hosts) == 1, f"host processes under the driver: {hosts}"
        return hosts[0]

    def staged_downloads(self):
        return [n for n in os.listdir(self.update_dir) if n != "tandrel-desktop"]

    # -- the web process dying under the window ------------------------------------------------

    def end_session(self):
        """Forgets the driver's session (whose host has ended), so that a new one may start."""
        try:
            self.wd.call("DELETE", f"/session/{self.wd.id}", timeout=15)
        except Exception:
            pass
        self.wd.id = None

    def host_log(self):
        with open(self.driver_log, errors="replace") as f:
            return f.read()

    def test_web_process_restart(self):
        # The driver ends its session when the page's process dies, so this runs last, on a host
        # of its own. What the new page does is seen from outside: the sign-in page it routes to
        # asks the backend through the bridge, which the host forwards to port 8000.
        if self.wd.id is None:
            self.wd.open(os.path.abspath(self.args.host))
        host = self.host_pid()
        with open(PORT_8000_LOCK, "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                backend = BackendProbe()
            except (BlockingIOError, OSError) as e:
                backend = None
                print(f"     (port 8000 unavailable: {e!r}; the new page's bridge call is not checked)")
            try:
                self.web_process_rounds(host, backend)
            finally:
                if backend:
                    backend.close()

    def web_process_rounds(self, host, backend):
        route = "/e2e-route?q=1"
        self.updates.download_started.clear()  # the manifest answers again (when not held)
        # Once the interface has settled on its sign-in page, the view moves to another route.
        wait_for(lambda: self.wd.js("return location.pathname;") == "/login", 10, "the sign-in page")
        self.wd.js("history.pushState({}, '', arguments[0]);", route)
        assert self.wd.url() == "tandrel://app" + route, self.wd.url()
        # A call still in flight when its page dies: an update check the server holds.
        self.updates.hold_manifest.set()
        seen = len(self.updates.requests)
        self.wd.js("window.__TANDREL_HOST__.invoke('check_for_update', {});")
        wait_for(lambda: len(self.updates.requests) > seen, 10, "the check to reach the server")

        def web_processes():
            return [c for c in children(host) if process_name(c) == "WebKitWebProces"]

        reloads = re.compile(r"web process ended \(it crashed or was killed\); loading (\S+) again")
        for round_ in range(1, ReloadBudgetMax + 2):
            web = web_processes()
            assert len(web) == 1, f"web processes of the host: {[(c, process_name(c)) for c in children(host)]}"
            before = backend.paths() if backend else []
            os.kill(web[0], signal.SIGKILL)
            wait_for(lambda: is_gone(web[0]), 5, "the web process to end")
            if round_ == 1:
                # The dead page's check now ends: its answer has no page to go to.
                self.updates.manifest_released.set()
                self.updates.hold_manifest.clear()
            if round_ <= ReloadBudgetMax:
                # The route the view showed is loaded again in a new web process (the first time
                # the one set above; the interface then routes on to its sign-in page)...
                wait_for(lambda: len(reloads.findall(self.host_log())) == round_, 10,
                         f"the host to log the reload (log: {self.host_log()[-600:]!r})")
                if round_ == 1:
                    assert reloads.findall(self.host_log()) == ["tandrel://app" + route], self.host_log()
                wait_for(lambda: [p for p in web_processes() if p != web[0]], 10, "a new web process")
                # ...whose page runs and reaches the host through the bridge.
                if backend:
                    wait_for(lambda: any(p.startswith("/api/v1/tasks") for p in backend.paths()[len(before):]),
                             20, "the new page's request through the bridge")
                # Let the new process settle: WebKit aborts the host when a web process dies
                # before it has fully reported itself to it.
                time.sleep(1.0 if backend else 2.0)
            else:
                # Killed again and again: the host stops reloading and says so.
                wait_for(lambda: "not loading it again" in self.host_log(), 10, "the host to give up")
                # It says so natively: no web process is started for the window any more (a page
                # would need one, and with a broken set-up each of them fails at once).
                time.sleep(1.5)
                extra = [p for p in web_processes() if p != web[0]]
                assert not extra, f"web processes started after giving up: {extra}"
            assert not is_gone(host), "the host ended with its web process"
        assert len(reloads.findall(self.host_log())) == ReloadBudgetMax, self.host_log()
        self.end_session()  # the driver dropped it with the first page

    # -- nothing waits on the window's thread ---------------------------------------------------

    def answer_while_waiting(self, waiting):
        """Asks `waiting` (not awaited), then get_version and get_backend_pid: answers their
        times in milliseconds as the page measured them, and the waiting call's own promise is
        kept in window.__waiting."""
        return self.wd.js_async(
            "const done = arguments[arguments.length - 1];"
            "const host = window.__TANDREL_HOST__;"
            "window.__waiting = host.invoke(arguments[0], {}).then(v => ({ok: v}), e => ({err: String(e)}));"
            "setTimeout(async () => {"
            "  const out = {};"
            "  for (const cmd of ['get_version', 'get_backend_pid']) {"
            "    const t0 = performance.now();"
            "    try { out[cmd] = {value: await host.invoke(cmd, {}), ms: performance.now() - t0}; }"
            "    catch (e) { out[cmd] = {err: String(e), ms: performance.now() - t0}; }"
            "  }"
            "  done(out);"
            "}, 300);",
            waiting)

    def test_commands_answer_while_one_waits(self):
        if self.wd.id is None:
            self.wd.open(os.path.abspath(self.args.host))
        # An interpreter whose version query hangs: start_backend waits about 30 s on the three.
        got = self.answer_while_waiting("start_backend")
        print(f"     while start_backend waits: get_version {got['get_version']['ms']:.0f} ms, "
              f"get_backend_pid {got['get_backend_pid']['ms']:.0f} ms")
        assert got["get_version"].get("value") == {"version": "0.1.0", "name": "Tandrel Desktop"}, got
        assert got["get_backend_pid"].get("value", "missing") is None, got
        for cmd in ("get_version", "get_backend_pid"):
            assert got[cmd]["ms"] < ANSWER_WITHIN_MS, f"{cmd} took {got[cmd]['ms']:.0f} ms: {got}"

        # A backend that accepts and never answers: get_backend_status waits its 3 s.
        with open(PORT_8000_LOCK, "a") as lock:
            try:
                wait_for(lambda: fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB) is None, 60, "the port 8000 lock")
                backend = SilentBackend()
            except (AssertionError, OSError) as e:
                print(f"     (port 8000 unavailable: {e!r}; the status case is not checked)")
                return
            try:
                got = self.answer_while_waiting("get_backend_status")
                status = self.wd.js_async("const done = arguments[arguments.length - 1];"
                                          "window.__waiting.then(done);")
            finally:
                backend.close()
        print(f"     while get_backend_status waits: get_version {got['get_version']['ms']:.0f} ms")
        assert status.get("ok", {}).get("message") == "Backend health check timed out", status
        for cmd in ("get_version", "get_backend_pid"):
            assert got[cmd]["ms"] < ANSWER_WITHIN_MS, f"{cmd} took {got[cmd]['ms']:.0f} ms: {got}"

    def test_window_thread_watch_quiet(self):
        busy = [l for l in self.host_log().splitlines() if l.startswith(BUSY_LINE)]
        assert not busy, "work on the window's thread over 50 ms: " + "; ".join(busy)

    # -- quitting while update work runs -------------------------------------------------------

    def end_during_install(self, how):
        """Starts an install (left downloading) and a check (left waiting), ends the host by
        `how` ("quit" from the tray, or "close" the window) and answers how long it took."""
        if self.wd.id is None:
            self.wd.open(os.path.abspath(self.args.host))
        host = self.host_pid()
        self.updates.download_started.clear()
        self.wd.js("window.__TANDREL_HOST__.invoke('install_update', {});")
        wait_for(lambda: self.updates.download_started.is_set() and self.staged_downloads(), 10,
                 "the install to be downloading into its staged file")
        seen = len(self.updates.requests)
        self.wd.js("window.__TANDREL_HOST__.invoke('check_for_update', {});")
        wait_for(lambda: len(self.updates.requests) > seen, 10, "a check waiting on the server")
        owner = self.tray_owner() if how == "quit" else None

        started = time.monotonic()
        if owner:
            self.tray_click(owner, self.tray_menu_ids(owner)["Quit"])
        else:
            self.wd.s("DELETE", "/window")
        wait_for(lambda: is_gone(host), 5, "the host to exit", interval=0.01)
        took = time.monotonic() - started
        self.end_session()  # it ended with its host
        print(f"     {how} with an install and a check running: host gone after {took * 1000:.0f} ms")
        assert took < 1.0, f"the host took {took:.2f}s to end"
        assert self.staged_downloads() == [], self.staged_downloads()
        with open(self.update_target) as f:
            assert f.read() == self.update_target_text, "the program an install would replace was replaced"
        time.sleep(1.0)
        assert not os.path.exists(self.restart_marker), "the update restarted the program after it ended"
        if owner:
            r = self.gdbus("call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", owner)
            assert "false" in r.stdout, r.stdout

    def test_quit_during_install(self):
        if not self.bus:
            print("     (no session bus: no tray to quit from)")
            return
        self.end_during_install("quit")

    def test_close_during_install(self):
        self.end_during_install("close")

    def run(self):
        try:
            self.setup()
        except Exception as e:
            traceback.print_exc()
            self.results.append(("start the host under WebDriver", e))
        else:
            for name, fn in [
                ("window: title, 1200x800" + ("" if self.wayland else ", centred"), self.test_window),
                ("window: minimum 800x600", self.test_minimum_size),
                ("entry page served with title Tandrel", self.test_entry_page),
                ("interface runs under the strict content policy", self.test_runs_under_policy),
                ("host marker present and fixed", self.test_marker),
                ("get_version round trip", self.test_get_version),
                ("set_appearance: kept for the next start, the window follows at once", self.test_appearance),
                ("unknown command and bad arguments rejected with text", self.test_rejections),
                ("an iframe and the raw channel are not answered by the bridge",
                 self.test_only_the_top_document_reaches_the_bridge),
                ("a call over the bridge's size limit is refused with the limit, the host still answers",
                 self.test_message_size_limit),
                ("async command answer reaches the page", self.test_async_command),
                ("diagnostics archive written where the page says, twice, without its secrets",
                 self.test_diagnostics_export),
                ("folder dialog titled as the page asks, cancelled with Escape", self.test_folder_dialog_title),
                ("reload at a client route answers the entry page", self.test_client_route_reload),
                ("local storage, UUIDs, history; other loopback ports refused", self.test_page_facilities),
                ("frames refused by the policy", self.test_frames_refused),
                ("outside pages go to the system browser, never the bridge", self.test_outside_pages),
                ("screenshot", self.test_screenshot),
                ("GL drivers in the web process only (X11); no JSC_ setting from the host", self.test_gl_drivers),
                ("tray menu over D-Bus: toggle, secondary activate", self.test_tray),
                ("every other command answers within 250 ms while start_backend or get_backend_status waits",
                 self.test_commands_answer_while_one_waits),
                ("quit with an install and a check running: gone within 1 s", self.test_quit_during_install),
                ("window closed with an install and a check running: gone within 1 s",
                 self.test_close_during_install),
                ("web process killed: the interface loads again at its route, a few times",
                 self.test_web_process_restart),
                ("the window's thread watch logged nothing", self.test_window_thread_watch_quiet),
            ]:
                self.check(name, fn)
        finally:
            self.teardown()
        failed = sum(1 for _, e in self.results if e)
        suite = "host-e2e (wayland)" if self.wayland else "host-e2e"
        print(f"{suite}: {len(self.results) - failed} passed, {failed} failed")
        return 0 if failed == 0 else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    p.add_argument("--artifacts", required=True)
    p.add_argument("--display-server", choices=("x11", "wayland"), default="x11")
    args = p.parse_args()
    tools = ("weston", "WebKitWebDriver") if args.display_server == "wayland" else ("Xvfb", "WebKitWebDriver", "xwininfo")
    for tool in tools:
        if not shutil.which(tool):
            print(f"host-e2e: {tool} is missing (scripts/install-deps installs it)")
            return 1
    # Without a display the host cannot start: it says so in its fatal line and fails.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    r = subprocess.run([args.host], env=env, capture_output=True, text=True, timeout=30)
    no_display_ok = r.returncode != 0 and r.stderr.startswith("error while running Tandrel Desktop: ")
    print(f"{'ok  ' if no_display_ok else 'FAIL'} no display: fatal line and non-zero exit"
          + ("" if no_display_ok else f" (exit {r.returncode}, stderr {r.stderr!r})"))
    run = Run(args)
    if not no_display_ok:
        run.results.append(("no display", AssertionError(r.stderr)))
    return run.run()


if __name__ == "__main__":
    sys.exit(main())
