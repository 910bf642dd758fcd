#!/usr/bin/env python3
"""Start-up benchmark of the host against Chromium in app mode on the same interface.

For each app, several runs on one Xvfb screen, each with a fresh profile:
  start -> first paint: wall time from spawning the program until the entry page's content
           shows on screen (the first frame holding the accent blue of the page, read back from
           the X server every few milliseconds; the same criterion for both apps);
  memory after load:    private dirty memory (the pages each process wrote itself), USS (all
           its private pages), PSS and RSS, each summed over the program's whole process tree
           (host + its WebKit processes; Chromium's browser, zygotes, renderer, GPU and utility
           processes), 2 s after the first paint. PSS splits shared pages among every process
           that maps them, so it moves with whatever else runs on the machine; private memory
           does not: the memory goal rests on private dirty memory and RSS.
The floor, in the same run: a minimal WebKitGTK program (a window and a one-line page, the
view set up as the host's by default; bench/startup/minimal_webkit.cpp) and the same page in
Chromium app mode; the host's distance from the WebKitGTK floor is printed.
Also the host binary's size (as built and stripped) and the embedded interface's share of it,
and where the host's start-up time goes: one more run with its timing log on
(TANDREL_TIMING_LOG=1), not counted in the figures above.

    startup_bench.py --build BUILD [--runs N] [--json FILE]

Each run has a fresh profile; the per-user cache (GL shader cache, font cache) is shared by the
runs of one app, so the medians are launches of an installed app. The first run, with every cache
empty, is reported on its own as "first launch". Python 3 standard library, libX11 through ctypes.
"""
import argparse
import ctypes
import ctypes.util
import functools
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SCREEN_W, SCREEN_H = 1600, 1000
ACCENT_BGRX = bytes((235, 99, 37))  # rgb(37, 99, 235) as it lies in a 32-bit ZPixmap
MIN_ACCENT_PIXELS = 200
# Goals, host over Chromium's whole process tree (ratios) and the stripped host's size.
GOALS = {"first_paint_ms": 0.9, "first_launch_first_paint_ms": 0.9, "private_dirty_mib": 0.8, "rss_mib": 0.45}
# The host over the minimal WebKitGTK page measured in the same run.
GOAL_OVER_FLOOR = {"first_paint_ms": 1.15, "first_launch_first_paint_ms": 1.15}
MINIMAL_PAGE = ('<!doctype html><html lang="zh-CN"><meta charset="utf-8"><title>Tandrel</title>'
                '<body style="margin:0;font-family:sans-serif"><h1 style="margin:0;padding:40px;color:#fff;'
                'background:rgb(37,99,235)">Tandrel</h1></body></html>')
GOAL_STRIPPED_MIB = 5.0


# ---------------------------------------------------------------------------------------------
# Reading the screen back


class XImage(ctypes.Structure):
    pass


DESTROY = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(XImage))
XImage._fields_ = [
    ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
    ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
    ("obdata", ctypes.c_void_p),
    ("create_image", ctypes.c_void_p), ("destroy_image", DESTROY), ("get_pixel", ctypes.c_void_p),
    ("put_pixel", ctypes.c_void_p), ("sub_image", ctypes.c_void_p), ("add_pixel", ctypes.c_void_p),
]


class Screen:
    def __init__(self, display):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        self.root = self.x.XDefaultRootWindow(self.dpy)

    def accent_pixels(self):
        img = self.x.XGetImage(self.dpy, self.root, 0, 0, SCREEN_W, SCREEN_H, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return 0
        try:
            data = ctypes.string_at(img.contents.data, img.contents.bytes_per_line * img.contents.height)
        finally:
            img.contents.destroy_image(img)
        return data.count(ACCENT_BGRX)

    def close(self):
        self.x.XCloseDisplay(self.dpy)


# ---------------------------------------------------------------------------------------------
# Processes


def tree(root_pid):
    """root_pid and all its descendants."""
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(d))
    out, todo = [], [root_pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


MEMORY_FIELDS = {"Pss:": "pss_kib", "Rss:": "rss_kib", "Private_Dirty:": "private_dirty_kib",
                 "Private_Clean:": "private_clean_kib"}


def memory_kib(root_pid):
    """Sums over the process tree: PSS, RSS, private dirty, USS (private clean + dirty)."""
    total = {k: 0 for k in MEMORY_FIELDS.values()}
    names = []
    for p in tree(root_pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    key = MEMORY_FIELDS.get(line.split(None, 1)[0]) if line.strip() else None
                    if key:
                        total[key] += int(line.split()[1])
            with open(f"/proc/{p}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            continue
    total["uss_kib"] = total["private_dirty_kib"] + total.pop("private_clean_kib")
    return total, names


def stop(proc):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=10)


def measure(argv, env, screen, timeout=30.0, stderr=subprocess.DEVNULL):
    """Spawn, wait for the first paint, let it settle, read memory, stop."""
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=env, start_new_session=True,
                            stdout=subprocess.DEVNULL, stderr=stderr)
    try:
        while True:
            if screen.accent_pixels() >= MIN_ACCENT_PIXELS:
                painted = time.monotonic() - started
                break
            if proc.poll() is not None:
                raise RuntimeError(f"{argv[0]} exited with {proc.returncode} before painting")
            if time.monotonic() - started > timeout:
                raise RuntimeError(f"{argv[0]} painted nothing within {timeout}s")
            time.sleep(0.005)
        time.sleep(2.0)
        memory, names = memory_kib(proc.pid)
        return {"first_paint_ms": painted * 1000, **memory, "processes": len(names)}
    finally:
        stop(proc)
        time.sleep(0.3)  # let the screen clear before the next run


# ---------------------------------------------------------------------------------------------
# The interface over HTTP for Chromium, with the same entry-page fallback as the host


def serve_dist(root):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def send_head(self):
            path = self.translate_path(self.path)
            if not os.path.isfile(path):
                self.path = "/index.html"
            return super().send_head()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--json")
    ap.add_argument("--no-chromium", action="store_true", help="measure the host alone")
    args = ap.parse_args()
    repo = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    build = os.path.abspath(os.path.join(repo, args.build)) if not os.path.isabs(args.build) else args.build
    host = os.path.join(build, "src", "shell_gtk", "tandrel-desktop")
    minimal_webkit = os.path.join(build, "bench", "startup", "tandrel-bench-minimal-webkit")
    dist = os.path.join(repo, "dist")
    chromium = shutil.which("chromium")
    for need, what in ((host, "the host (build it first)"), (os.path.join(dist, "index.html"), "dist/ (npm run build)")):
        if not os.path.exists(need):
            print(f"startup bench: {what} missing: {need}")
            return 1

    tmp = tempfile.mkdtemp(prefix="tandrel-bench-startup-")
    procs = []
    server = None
    screen = None
    try:
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "WAYLAND", "XDG_", "DISPLAY"))}
        env.update({"NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11", "LANG": "C.UTF-8",
                    "DBUS_SESSION_BUS_ADDRESS": "disabled:"})
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(w,), start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        os.close(w)
        with os.fdopen(r) as f:
            display = ":" + f.readline().strip()
        env["DISPLAY"] = display
        screen = Screen(display)
        server = serve_dist(dist)
        url = f"http://127.0.0.1:{server.server_address[1]}/"

        def fresh_env(name, i):
            home = os.path.join(tmp, f"{name}-{i}")
            runtime = os.path.join(home, "run")
            os.makedirs(runtime, mode=0o700)
            e = dict(env)
            # A fresh profile every run; the per-user cache (shader and font caches, as a machine
            # has them after the first launch) is kept across the runs of one app.
            e.update({"HOME": home, "XDG_RUNTIME_DIR": runtime, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                      "XDG_DATA_HOME": os.path.join(home, ".local/share"),
                      "XDG_CACHE_HOME": os.path.join(tmp, f"{name}-cache")})
            return e, home

        apps = {"tandrel-desktop": lambda i: ([host], fresh_env("host", i)[0])}
        chromium_apps = {}
        if chromium and not args.no_chromium:
            minimal_page = os.path.join(tmp, "minimal.html")
            with open(minimal_page, "w") as f:
                f.write(MINIMAL_PAGE)

            def chromium_on(name, target):
                def cmd(i):
                    e, home = fresh_env(name, i)
                    return ([chromium, f"--app={target}", "--window-size=1200,800", "--window-position=200,100",
                             "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--password-store=basic", f"--user-data-dir={home}/profile"], e)
                return cmd
            chromium_apps["chromium --app"] = chromium_on("chromium", url)
            chromium_apps["minimal chromium"] = chromium_on("minimal-chromium", "file://" + minimal_page)
        apps["chromium --app"] = chromium_apps.get("chromium --app")
        if os.access(minimal_webkit, os.X_OK):
            apps["minimal webkitgtk"] = lambda i: ([minimal_webkit], fresh_env("minimal-webkit", i)[0])
        else:
            print(f"startup bench: no minimal WebKitGTK program ({minimal_webkit}); the floor is left out")
        if "minimal chromium" in chromium_apps:
            apps["minimal chromium"] = chromium_apps["minimal chromium"]
        apps = {k: v for k, v in apps.items() if v}

        results = {name: [] for name in apps}
        first_launch = {}
        for i in range(args.runs + 1):  # run 0 starts from empty caches and is reported apart
            for name, make in apps.items():
                argv, e = make(i)
                m = measure(argv, e, screen)
                if i > 0:
                    results[name].append(m)
                else:
                    first_launch[name] = m

        # Where the host's time goes: one more run with its timing log, not counted above.
        phases = []
        argv, e = apps["tandrel-desktop"](args.runs + 1)
        e["TANDREL_TIMING_LOG"] = "1"
        log_path = os.path.join(tmp, "host-timing.log")
        with open(log_path, "w") as log:
            logged = measure(argv, e, screen, stderr=log)
        with open(log_path) as log:
            for line in log:
                parts = line.split(None, 3)
                if len(parts) == 4 and parts[0] == "tandrel-timing" and not parts[3].startswith("bridge:"):
                    phases.append((float(parts[1]), parts[3].strip()))

        summary = {}
        for name, runs in results.items():
            summary[name] = {
                "first_paint_ms": statistics.median(r["first_paint_ms"] for r in runs),
                "first_paint_ms_min": min(r["first_paint_ms"] for r in runs),
                "private_dirty_mib": statistics.median(r["private_dirty_kib"] for r in runs) / 1024,
                "uss_mib": statistics.median(r["uss_kib"] for r in runs) / 1024,
                "pss_mib": statistics.median(r["pss_kib"] for r in runs) / 1024,
                "rss_mib": statistics.median(r["rss_kib"] for r in runs) / 1024,
                "processes": runs[-1]["processes"],
                "first_launch_first_paint_ms": first_launch[name]["first_paint_ms"],
            }
        size = os.path.getsize(host)
        stripped = os.path.join(tmp, "stripped")
        subprocess.run(["strip", "-o", stripped, host], check=True)
        embedded = os.path.join(build, "src", "shell_gtk", "libtandrel_embedded.a")
        summary["binary"] = {"host_bytes": size, "host_stripped_bytes": os.path.getsize(stripped),
                             "dist_bytes": sum(os.path.getsize(os.path.join(d, f))
                                               for d, _, fs in os.walk(dist) for f in fs)}
        if os.path.exists(embedded):
            summary["binary"]["embedded_archive_bytes"] = os.path.getsize(embedded)

        load = os.getloadavg()
        summary["load_average"] = load
        print(f"start-up and memory, median of {args.runs} runs (fresh profile each run, caches warm);"
              f" first launch = run with empty caches; load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
        keys = ("first_paint_ms", "first_launch_first_paint_ms", "private_dirty_mib", "uss_mib", "pss_mib", "rss_mib")
        widths = (16, 17, 15, 10, 10, 10)
        print(f"{'':20}{'first paint ms':>16}{'first launch ms':>17}{'private dirty':>15}{'USS MiB':>10}"
              f"{'PSS MiB':>10}{'RSS MiB':>10}{'processes':>11}")
        for name in apps:
            s = summary[name]
            print(f"{name:20}{s['first_paint_ms']:>16.0f}{s['first_launch_first_paint_ms']:>17.0f}"
                  f"{s['private_dirty_mib']:>15.1f}{s['uss_mib']:>10.1f}{s['pss_mib']:>10.1f}{s['rss_mib']:>10.1f}"
                  f"{s['processes']:>11}")

        def ratio_rows(label, a, b, goals):
            ratios = {k: summary[a][k] / summary[b][k] for k in keys}
            print(f"{label:20}" + "".join(f"{ratios[k]:>{w}.2f}" for k, w in zip(keys, widths)))
            if goals:
                print(f"{'goal':20}" + "".join(f"{'<= ' + str(goals[k]) if k in goals else '-':>{w}}" for k, w in zip(keys, widths)))
                print(f"{'met':20}" + "".join(f"{('yes' if ratios[k] <= goals[k] else 'NO') if k in goals else '-':>{w}}"
                                              for k, w in zip(keys, widths)))
            return ratios

        if "chromium --app" in summary:
            summary["ratios_host_over_chromium"] = ratio_rows("host / chromium", "tandrel-desktop", "chromium --app", GOALS)
        if "minimal webkitgtk" in summary:
            summary["ratios_host_over_minimal_webkitgtk"] = ratio_rows(
                "host / min. webkit", "tandrel-desktop", "minimal webkitgtk", GOAL_OVER_FLOOR)
            h, m = summary["tandrel-desktop"], summary["minimal webkitgtk"]
            print(f"the host above the WebKitGTK floor: +{h['first_paint_ms'] - m['first_paint_ms']:.0f} ms first paint, "
                  f"+{h['private_dirty_mib'] - m['private_dirty_mib']:.1f} MiB private dirty, "
                  f"+{h['rss_mib'] - m['rss_mib']:.1f} MiB RSS")
            if "minimal chromium" in summary:
                summary["ratios_minimal_webkitgtk_over_minimal_chromium"] = ratio_rows(
                    "min. webkit / min. chr.", "minimal webkitgtk", "minimal chromium", None)
        b = summary["binary"]
        stripped_mib = b["host_stripped_bytes"] / 1048576
        print(f"host binary {b['host_bytes'] / 1048576:.1f} MiB as built, {stripped_mib:.2f} MiB stripped "
              f"(goal <= {GOAL_STRIPPED_MIB:.0f} MiB: {'yes' if stripped_mib <= GOAL_STRIPPED_MIB else 'NO'}); "
              f"interface {b['dist_bytes'] / 1024:.0f} KiB in dist/, embedded Brotli-compressed")
        phases.sort()
        summary["host_phases_ms"] = phases
        if phases:
            print(f"where the host's start-up goes (one more run with TANDREL_TIMING_LOG=1; "
                  f"first paint on screen at {logged['first_paint_ms']:.0f} ms):")
            previous = 0.0
            for ms, what in phases:
                print(f"  {ms:8.1f} ms  (+{ms - previous:6.1f})  {what}")
                previous = ms
        if args.json:
            with open(args.json, "w") as f:
                json.dump(summary, f, indent=2)
        return 0
    finally:
        if screen:
            screen.close()
        if server:
            server.shutdown()
        for p in procs:
            stop(p)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
