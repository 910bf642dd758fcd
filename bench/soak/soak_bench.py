#!/usr/bin/env python3
"""Memory over time of the running host (the automation build against the sample backend).

Phases, each sampled every --sample-seconds (resident and private memory of the whole process
tree and of the web process alone, from /proc/PID/smaps_rollup):
  1. idle on the dashboard for --idle-minutes;
  2. idle on the task center for --idle-minutes;
  3. --switches view switches through the sidebar's links, one after the other, each waiting for
     the view's content, at most one each --pace-ms; then --after-seconds of rest.
Printed: the growth per hour of each idle phase (least-squares slope of the private memory), the
web process's private memory before the switches, at their end and --return-seconds after, and
the median time of one switch; then, on the knowledge base and the task center, the time to
scroll each long list through and to filter it by a key typed into its search box. With --jit off the host runs with JSC_useJIT=0, for comparison.

    soak_bench.py --build BUILD [--idle-minutes M] [--switches N] [--sample-seconds S]
                  [--jit on|off] [--backend-arg ARG]... [--json FILE]

Python 3 standard library; the WebDriver client and process helpers of the host end-to-end test
and of the runtime bench. Starts the sample backend on 127.0.0.1:8000 (the port must be free).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "bench", "runtime"))
sys.path.insert(0, os.path.join(ROOT, "bench", "startup"))
from runtime_bench import BACKEND, Bench, login_token, port_free  # noqa: E402
from startup_bench import tree  # noqa: E402
from host_e2e import wait_for  # noqa: E402

GOALS = {"idle_growth_mib_per_hour": 5.0, "after_switches_mib": 25.0}
LIST_VIEWS = ["/knowledge", "/tasks"]
VIEWS = ["/", "/team", "/market", "/employees", "/tasks", "/reports", "/knowledge", "/settings"]

# Clicks the sidebar's link to `path` and waits until the main area shows content of the view
# (the placeholder of a view whose code loads, and the skeletons of loading data, gone).
SWITCH = """
const [path, done] = [arguments[0], arguments[arguments.length - 1]];
const t0 = performance.now();
const link = [...document.querySelectorAll('nav a')].find((a) => a.getAttribute('href') === path);
if (!link) { done({ error: 'no sidebar link to ' + path }); return; }
const click = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
if (link.dispatchEvent(click)) {
  // Nobody took the click: the browser loads the address as a new document.
  done({ error: 'a full page load: the click on ' + link.outerHTML.slice(0, 200) + ' was not handled by the router' });
  return;
}
const settled = () => {
  const main = document.querySelector('main');
  return location.pathname === path && main && !main.querySelector('[data-testid=view-loading]')
    && !main.querySelector('[aria-busy=true]') && main.innerText.trim().length > 0;
};
const poll = () => {
  if (settled()) { done({ ms: performance.now() - t0 }); return; }
  if (performance.now() - t0 > 20000) { done({ error: 'the view at ' + path + ' did not settle' }); return; }
  setTimeout(poll, 10);
};
poll();
"""

# On the view shown: scrolls each long scrolling list of the main area through (100 px a frame,
# as a wheel gives, at most 400 frames) and types three keys, one after the other, into each
# visible search box, then empties it. Per list: the frames and the time to its end; per key: the
# time from the input to the next frame after it (React renders the filtered list meanwhile).
LISTS = """
const done = arguments[arguments.length - 1];
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
(async () => {
  const main = document.querySelector('main');
  const lists = [main, ...main.querySelectorAll('*')].filter((el) => {
    if (!el.getClientRects().length) return false;
    return /(auto|scroll)/.test(getComputedStyle(el).overflowY) && el.scrollHeight > el.clientHeight + 200;
  });
  const scrolls = [];
  for (const el of lists) {
    el.scrollTop = 0;
    await frame();
    const t0 = performance.now();
    let frames = 0, slow = 0, last = t0;
    for (; frames < 400 && el.scrollTop + el.clientHeight < el.scrollHeight - 1; frames++) {
      el.scrollTop += 100;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      if (now - last > 50) slow++;
      last = now;
    }
    scrolls.push({ frames, slow, ms: performance.now() - t0 });
    el.scrollTop = 0;
  }
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const keys = [];
  const boxes = [...main.querySelectorAll('input')].filter(
    (i) => i.getClientRects().length && (i.type === 'search' || /搜索/.test(i.placeholder || '')));
  for (const box of boxes) {
    box.focus();
    for (const value of ['a', 'ab', 'abc', '']) {
      const t0 = performance.now();
      setValue.call(box, value);
      box.dispatchEvent(new Event('input', { bubbles: true }));
      await frame();
      keys.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 300));
    }
  }
  done({ scrolls, keys });
})().catch((e) => done({ error: String(e) }));
"""


def rollup(pid):
    out = {"Rss": 0, "Private_Dirty": 0, "Private_Clean": 0}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in out:
                    out[key] = int(rest.split()[0])
    except OSError:
        pass
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def sample(host_pid):
    """MiB: the tree's resident and private dirty memory (the pages each process wrote), and the
    web process's private dirty memory."""
    rss = private = web = 0
    for p in tree(host_pid):
        r = rollup(p)
        rss += r["Rss"]
        mine = r["Private_Dirty"]
        private += mine
        if comm(p) == "WebKitWebProces":
            web += mine
    return {"t": time.monotonic(), "rss": rss / 1024, "private": private / 1024, "web_private": web / 1024}


def slope_per_hour(samples, key):
    if len(samples) < 2:
        return 0.0
    xs = [s["t"] for s in samples]
    ys = [s[key] for s in samples]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return 0.0 if den == 0 else 3600 * sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den


class Soak(Bench):
    def fresh_env(self, name):
        e, home = super().fresh_env(name)
        if self.args.jit == "off":
            e["JSC_useJIT"] = "0"
        return e, home

    def switch(self, path):
        try:
            r = self.wd.js_async(SWITCH, path)
        except Exception as e:
            self.host_log.flush()
            with open(self.host_log.name, errors="replace") as f:
                said = [l for l in f.read().splitlines() if "bridge" not in l][-8:]
            time.sleep(3)
            try:
                now = self.wd.js("return location.href + ' | ' + performance.getEntriesByType('navigation')[0].type;")
            except Exception as e2:
                now = repr(e2)
            raise RuntimeError(f"switching to {path}: {e}; the host said: {said}; the page now: {now}") from None
        if "error" in r:
            raise RuntimeError(r["error"])
        return r["ms"]

    def idle_phase(self, host, path, name):
        self.switch(path)
        samples = [sample(host)]
        end = time.monotonic() + self.args.idle_minutes * 60
        while time.monotonic() < end:
            time.sleep(min(self.args.sample_seconds, max(0.0, end - time.monotonic())))
            samples.append(sample(host))
        print(f"  idle on {path}: {len(samples)} samples, private {samples[0]['private']:.1f} -> "
              f"{samples[-1]['private']:.1f} MiB", flush=True)
        return {f"{name}_samples": samples,
                f"{name}_growth_mib_per_hour": slope_per_hour(samples, "private"),
                f"{name}_rss_growth_mib_per_hour": slope_per_hour(samples, "rss")}

    def soak(self):
        if not port_free(8000):
            raise RuntimeError("127.0.0.1:8000 is taken: the soak starts its own sample backend there")
        backend = os.path.join(self.build, "sample-backend", "tandrel-sample-backend")
        self.procs.start("sample backend", [backend, "--port", "8000", *self.args.backend_arg],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: urllib.request.urlopen(f"{BACKEND}/health", timeout=2).status == 200, 60, "the backend")
        token = login_token()
        self.host_log = open(os.path.join(self.tmp, "host.log"), "w")
        host = self.open_host(self.host_log)
        try:
            self.wd.s("POST", "/timeouts", {"script": 60000})
            self.wd.js("localStorage.setItem('token', arguments[0]);", token)
            self.wd.s("POST", "/url", {"url": "tandrel://app/"})
            wait_for(lambda: self.wd.js("return !!document.querySelector('nav a');"), 30, "the frame")
            for path in VIEWS:  # every view's code here once, so that the phases compare like with like
                self.switch(path)
            time.sleep(self.args.sample_seconds)
            out = {}
            out.update(self.idle_phase(host, "/", "idle_dashboard"))
            out.update(self.idle_phase(host, "/tasks", "idle_tasks"))
            before = sample(host)
            times = []
            for i in range(self.args.switches):
                t0 = time.monotonic()
                times.append(self.switch(VIEWS[(i + 1) % len(VIEWS)]))
                # An owner's pace, not a script's: WebKit refuses more than 100 history entries in
                # 10 s (the router then loads the address as a new page).
                time.sleep(max(0.0, self.args.pace_ms / 1000 - (time.monotonic() - t0)))
            self.switch("/")
            at_end = sample(host)
            after = [at_end]
            end = time.monotonic() + self.args.after_seconds
            while time.monotonic() < end:
                time.sleep(min(self.args.sample_seconds, max(0.0, end - time.monotonic())))
                after.append(sample(host))
            back = next((s for s in after if s["t"] - at_end["t"] >= self.args.return_seconds - 1), after[-1])
            out.update({
                "before_switches": before, "at_end_of_switches": at_end, "after_switches": after,
                "switch_ms_median": statistics.median(times), "switch_ms_p90": sorted(times)[int(len(times) * 0.9)],
                "web_private_peak_over_start_mib": max(s["web_private"] for s in [at_end, *after]) - before["web_private"],
                "after_switches_mib": back["web_private"] - before["web_private"],
                "after_switches_seconds": back["t"] - at_end["t"],
            })
            out["lists"] = self.lists()
            return out
        finally:
            self.close_host()

    def lists(self):
        """The long lists of the knowledge base and the task center: time to scroll each through,
        and per key typed into a search box, three rounds each (medians)."""
        out = {}
        for path in LIST_VIEWS:
            scroll_ms, keys = [], []
            for _ in range(3):
                self.switch(path)
                r = self.wd.js_async(LISTS)
                if "error" in r:
                    raise RuntimeError(f"the lists of {path}: {r['error']}")
                scroll_ms.append(sum(s["ms"] for s in r["scrolls"]))
                keys.extend(r["keys"])
            out[path] = {"scroll_ms": statistics.median(scroll_ms),
                         "frames": sum(s["frames"] for s in r["scrolls"]),
                         "key_ms_median": statistics.median(keys) if keys else None,
                         "key_ms_max": max(keys) if keys else None}
        return out

    def run(self):
        try:
            self.setup()
            return self.soak()
        finally:
            self.procs.stop_all()
            shutil.rmtree(self.tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--idle-minutes", type=float, default=15)
    ap.add_argument("--switches", type=int, default=400)
    ap.add_argument("--sample-seconds", type=float, default=30)
    ap.add_argument("--after-seconds", type=float, default=90)
    ap.add_argument("--return-seconds", type=float, default=30)
    ap.add_argument("--pace-ms", type=float, default=250, help="the shortest time from one switch to the next")
    ap.add_argument("--jit", choices=("on", "off"), default="on")
    ap.add_argument("--backend-arg", action="append", default=[], help="passed to the sample backend")
    ap.add_argument("--json")
    args = ap.parse_args()
    for tool in ("Xvfb", "WebKitWebDriver"):
        if not shutil.which(tool):
            print(f"soak bench: {tool} is missing (scripts/install-deps installs it)")
            return 1
    f = Soak(args).run()
    load = os.getloadavg()
    print(f"memory over time, JIT {args.jit} (load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f})")
    b, e = f["before_switches"], f["at_end_of_switches"]
    rows = [
        (f"idle growth on the dashboard, MiB/h private ({args.idle_minutes:g} min)",
         f["idle_dashboard_growth_mib_per_hour"], "idle_growth_mib_per_hour"),
        (f"idle growth on the task center, MiB/h private ({args.idle_minutes:g} min)",
         f["idle_tasks_growth_mib_per_hour"], "idle_growth_mib_per_hour"),
        (f"web process {f['after_switches_seconds']:.0f} s after {args.switches} switches, MiB over the start",
         f["after_switches_mib"], "after_switches_mib"),
    ]
    print(f"{'figure':72}{'value':>9}{'goal':>9}  met")
    for name, value, key in rows:
        print(f"{name:72}{value:>9.1f}{'<= ' + str(GOALS[key]):>9}  {'yes' if value <= GOALS[key] else 'NO'}")
    print(f"(web process private {b['web_private']:.1f} MiB before the switches, {e['web_private']:.1f} at their end, "
          f"peak +{f['web_private_peak_over_start_mib']:.1f}; tree RSS {b['rss']:.0f} -> {e['rss']:.0f} MiB; "
          f"one switch {f['switch_ms_median']:.0f} ms median, {f['switch_ms_p90']:.0f} ms p90; idle RSS growth "
          f"{f['idle_dashboard_rss_growth_mib_per_hour']:.1f} and {f['idle_tasks_rss_growth_mib_per_hour']:.1f} MiB/h)")
    for path, l in f["lists"].items():
        key = "-" if l["key_ms_median"] is None else f"{l['key_ms_median']:.0f} ms median, {l['key_ms_max']:.0f} ms max"
        print(f"the lists of {path}: scrolled through in {l['scroll_ms']:.0f} ms ({l['frames']} frames); "
              f"a key in its search box {key}")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"figures": f, "goals": GOALS, "load_average": load, "jit": args.jit}, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
