#!/usr/bin/env python3
"""The running host, measured from the page.

bridge round trip: `get_version` through window.__TANDREL_HOST__.invoke, called one after the
    other from the page of the real host (the automation build, driven by WebKitWebDriver only
    to start the loop and read its result). The page's clock steps by whole milliseconds, too
    coarse for one call, so each call is timed from the host's timing log instead
    (TANDREL_TIMING_LOG=1): the page sends the next call as soon as the previous answer
    arrives, so the interval between two arrivals at the host is one round trip as the page
    sees it (answer, promise, next call). The page's own mean over the batch is printed beside.
idle CPU: the demo account signed in on the dashboard, left alone; CPU time (user + system) of
    the program's whole process tree over the window, as a share of one core. The same for
    Chromium in app mode on the same interface (its whole tree), one after the other.

    runtime_bench.py --build BUILD [--calls N] [--idle-seconds S] [--no-chromium]
                     [--only bridge|idle] [--json FILE]

Python 3 standard library; the WebDriver client and process helpers of the host end-to-end test.
"""
import argparse
import functools
import io
import http.server
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e-host"))
sys.path.insert(0, os.path.join(ROOT, "bench", "startup"))
from host_e2e import Processes, Session, free_port, wait_for  # noqa: E402
from startup_bench import tree  # noqa: E402

GOALS = {"bridge_p50_ms": 0.5, "bridge_p99_ms": 2.0, "idle_cpu_percent": 0.5}
BACKEND = "http://127.0.0.1:8000"
DEMO = {"email": os.environ.get("TANDREL_DEMO_EMAIL", "demo@tandrel.local"),
        "password": os.environ.get("TANDREL_DEMO_PASSWORD", "tandrel-demo")}
TICKS = os.sysconf("SC_CLK_TCK")

BRIDGE_LOOP = """
const [calls, warm, done] = arguments;
(async () => {
  const host = window.__TANDREL_HOST__;
  for (let i = 0; i < warm; i++) await host.invoke('get_version', null);
  await host.invoke('bench_mark_start', null).catch(() => {});
  const t0 = performance.now();
  for (let i = 0; i < calls; i++) await host.invoke('get_version', null);
  const batch = (performance.now() - t0) / calls;
  await host.invoke('bench_mark_end', null).catch(() => {});
  done({ batch });
})().catch((e) => done({ error: String(e) }));
"""


def bridge_intervals(log_text):
    """Intervals (ms) between consecutive get_version arrivals between the two marks."""
    times, inside = [], False
    for line in log_text.splitlines():
        if not line.startswith("tandrel-timing"):
            continue
        parts = line.split()
        what = " ".join(parts[3:])
        if what == "bridge: bench_mark_start":
            inside, times = True, []
        elif what == "bridge: bench_mark_end":
            break
        elif inside and what == "bridge: get_version":
            times.append(float(parts[1]))
    return [b - a for a, b in zip(times, times[1:])]


def cpu_ticks(root_pid):
    """{pid: utime + stime} over the tree of root_pid."""
    out = {}
    for p in tree(root_pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            out[p] = int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            continue
    return out


def idle_cpu_percent(root_pid, seconds):
    before = cpu_ticks(root_pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    after = cpu_ticks(root_pid)
    wall = time.monotonic() - t0
    used = sum(t - before.get(p, 0) for p, t in after.items())
    return 100.0 * used / TICKS / wall, len(after)


def port_free(port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # a closed server's TIME_WAIT is no owner
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def login_token():
    req = urllib.request.Request(f"{BACKEND}/api/v1/users/login", data=json.dumps(DEMO).encode(),
                                 headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())["access_token"]


def serve_dist(root, token):
    """dist/ over HTTP, the entry page for client routes, and /bench-signin storing `token`."""
    signin = ("<!doctype html><script>localStorage.setItem('token', %s);location.replace('/');</script>"
              % json.dumps(token)).encode()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def send_head(self):
            if self.path == "/bench-signin":
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(signin)))
                self.end_headers()
                return io.BytesIO(signin)
            if not os.path.isfile(self.translate_path(self.path)):
                self.path = "/index.html"
            return super().send_head()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(os.path.join(ROOT, args.build))
        self.procs = Processes()
        self.tmp = tempfile.mkdtemp(prefix="tandrel-bench-runtime-")
        self.env = None
        self.wd = None

    def fresh_env(self, name):
        home = os.path.join(self.tmp, name)
        runtime = os.path.join(home, "run")
        os.makedirs(runtime, mode=0o700)
        e = dict(self.env)
        e.update({"HOME": home, "XDG_RUNTIME_DIR": runtime, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                  "XDG_DATA_HOME": os.path.join(home, ".local/share"), "XDG_CACHE_HOME": os.path.join(home, ".cache")})
        return e, home

    def setup(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "WAYLAND", "XDG_", "DISPLAY"))}
        env.update({"NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11", "LANG": "C.UTF-8",
                    "DBUS_SESSION_BUS_ADDRESS": "disabled:"})
        r, w = os.pipe()
        self.procs.start("Xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24",
                                  "-nolisten", "tcp", "-noreset"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            env["DISPLAY"] = ":" + f.readline().strip()
        self.env = env

    def open_host(self, log=None):
        e, _ = self.fresh_env(f"host-{len(self.procs.procs)}")
        if log:
            e["TANDREL_TIMING_LOG"] = "1"
        port = free_port()
        driver = self.procs.start("WebKitWebDriver", ["WebKitWebDriver", f"--port={port}"],
                                  stdout=subprocess.DEVNULL, stderr=log or subprocess.DEVNULL, env=e)
        self.wd = Session(f"http://127.0.0.1:{port}")
        wait_for(lambda: self.wd.call("GET", "/status", timeout=2).get("ready"), 20, "WebKitWebDriver")
        self.wd.open(os.path.join(self.build, "src", "shell_gtk", "tandrel-desktop-automation"))
        self.wd.s("POST", "/timeouts", {"script": 120000})
        wait_for(lambda: self.wd.js("return typeof window.__TANDREL_HOST__;") == "object", 20, "the bridge")
        hosts = [p for p in tree(driver.pid) if p != driver.pid and self.comm(p) == "tandrel-desktop"]
        return hosts[0] if hosts else None

    def close_host(self):
        try:
            self.wd.call("DELETE", f"/session/{self.wd.id}", timeout=15)
        except Exception:
            pass

    @staticmethod
    def comm(pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                return f.read().strip()
        except OSError:
            return ""

    def bridge(self):
        path = os.path.join(self.tmp, "host-timing.log")
        with open(path, "w") as log:
            self.open_host(log)
            try:
                r = self.wd.js_async(BRIDGE_LOOP, self.args.calls, 200)
            finally:
                self.close_host()
        if "error" in r:
            raise RuntimeError(f"bridge loop failed: {r['error']}")
        with open(path) as f:
            times = sorted(bridge_intervals(f.read()))
        if len(times) < self.args.calls // 2:
            raise RuntimeError(f"the host's timing log holds {len(times)} bridge calls of {self.args.calls}")
        return {"bridge_p50_ms": statistics.median(times),
                "bridge_p99_ms": times[min(len(times) - 1, int(len(times) * 0.99))],
                "bridge_max_ms": times[-1], "bridge_mean_ms": statistics.fmean(times),
                "bridge_page_mean_ms": r["batch"], "bridge_calls": len(times)}

    def wait_dashboard(self, read_text):
        # The dashboard is there when the main area holds its text instead of the placeholder
        # shown while a view's code loads; its figures arrive during the settling time.
        wait_for(lambda: len(read_text()) > 40, 30, "the dashboard")

    def idle_host(self, token, seconds):
        host_pid = self.open_host()
        try:
            self.wd.js("localStorage.setItem('token', arguments[0]);", token)
            self.wd.s("POST", "/url", {"url": "tandrel://app/"})
            try:
                self.wait_dashboard(lambda: self.wd.js(
                    "const m = document.querySelector('main');"
                    " return m && !m.querySelector('[data-testid=view-loading]') ? m.innerText : '';"))
            except AssertionError:
                seen = self.wd.js("return location.href + ' | ' + document.body.innerText.slice(0, 300);")
                raise RuntimeError(f"the signed-in dashboard did not show; the page: {seen}") from None
            time.sleep(self.args.settle)
            return idle_cpu_percent(host_pid, seconds)
        finally:
            self.close_host()

    def idle_chromium(self, token, seconds):
        chromium = shutil.which("chromium")
        if not chromium:
            return None
        server = serve_dist(os.path.join(ROOT, "dist"), token)
        try:
            e, home = self.fresh_env("chromium")
            url = f"http://127.0.0.1:{server.server_address[1]}/bench-signin"
            p = self.procs.start("chromium", [
                chromium, f"--app={url}", "--window-size=1200,800", "--no-sandbox", "--disable-gpu",
                "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--password-store=basic",
                f"--user-data-dir={home}/profile"], env=e, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(self.args.settle + 5)  # no driver here: start-up, sign-in and the dashboard
            return idle_cpu_percent(p.pid, seconds)
        finally:
            server.shutdown()

    def idle(self):
        if not port_free(8000):
            print("idle: 127.0.0.1:8000 is taken (another run?): skipped")
            return {}
        backend = os.path.join(self.build, "sample-backend", "tandrel-sample-backend")
        self.procs.start("sample backend", [backend, "--port", "8000"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: urllib.request.urlopen(f"{BACKEND}/health", timeout=2).status == 200, 20, "the backend")
        token = login_token()
        out = {}
        out["idle_cpu_percent"], out["idle_processes"] = self.idle_host(token, self.args.idle_seconds)
        if not self.args.no_chromium:
            c = self.idle_chromium(token, self.args.idle_seconds)
            if c:
                out["chromium_idle_cpu_percent"], out["chromium_idle_processes"] = c
        return out

    def run(self):
        try:
            self.setup()
            figures = {}
            if self.args.only in (None, "bridge"):
                figures.update(self.bridge())
            if self.args.only in (None, "idle"):
                figures.update(self.idle())
            return figures
        finally:
            self.procs.stop_all()
            shutil.rmtree(self.tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--calls", type=int, default=2000)
    ap.add_argument("--idle-seconds", type=float, default=60)
    ap.add_argument("--settle", type=float, default=10, help="seconds between the dashboard and the window")
    ap.add_argument("--no-chromium", action="store_true")
    ap.add_argument("--only", choices=("bridge", "idle"))
    ap.add_argument("--json")
    args = ap.parse_args()
    for tool in ("Xvfb", "WebKitWebDriver"):
        if not shutil.which(tool):
            print(f"runtime bench: {tool} is missing (scripts/install-deps installs it)")
            return 1
    f = Bench(args).run()
    load = os.getloadavg()
    print(f"the running host (load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f})")
    print(f"{'figure':44}{'host':>10}{'chromium':>10}{'goal':>10}  met")
    rows = []
    if "bridge_p50_ms" in f:
        rows += [(f"bridge round trip p50, ms ({f['bridge_calls']} calls)", f["bridge_p50_ms"], None, "bridge_p50_ms"),
                 ("bridge round trip p99, ms", f["bridge_p99_ms"], None, "bridge_p99_ms")]
    if "idle_cpu_percent" in f:
        rows.append((f"idle CPU over {args.idle_seconds:.0f} s, % of one core", f["idle_cpu_percent"],
                     f.get("chromium_idle_cpu_percent"), "idle_cpu_percent"))
    for name, host, chromium, key in rows:
        c = "-" if chromium is None else f"{chromium:.2f}"
        met = "yes" if host <= GOALS[key] else "NO"
        print(f"{name:44}{host:>10.3f}{c:>10}{'<= ' + str(GOALS[key]):>10}  {met}")
    if "bridge_mean_ms" in f:
        print(f"(bridge mean {f['bridge_mean_ms']:.3f} ms from the host's log, {f['bridge_page_mean_ms']:.3f} ms "
              f"by the page's clock over the batch; slowest {f['bridge_max_ms']:.3f} ms)")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"figures": f, "goals": GOALS, "load_average": load}, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
