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
  back onto the screen, and the minimum size holds.

    host_lifecycle.py --host PATH/tandrel-desktop

Exit code 77 (skipped) when dbus-daemon, xwininfo or xdotool are missing.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e-host"))

import host_e2e
from host_e2e import SCREEN_W, SCREEN_H, wait_for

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

    def geometry(self):
        return wait_for(lambda: self.x_window("Tandrel"), 10, "the window's geometry")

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
        wait_for(lambda: self.x_window("Tandrel") == (1000, 700, 120, 90), 5, "the window moved and resized")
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
            ]:
                self.check(name, fn)
                for p in self.hosts:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                self.hosts = []
        finally:
            self.teardown()
        failed = sum(1 for _, e in self.results if e)
        print(f"host-lifecycle: {len(self.results) - failed} passed, {failed} failed")
        return 0 if failed == 0 else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    args = p.parse_args()
    for tool in ("Xvfb", "dbus-daemon", "xwininfo", "xdotool", "gdbus"):
        if not shutil.which(tool):
            print(f"host-lifecycle: skipped ({tool} missing; scripts/install-deps installs it)")
            return 77
    return LifecycleRun(args).run()


if __name__ == "__main__":
    sys.exit(main())
