#!/usr/bin/env python3
"""Checks the Debian packages that `make package` (cpack) leaves in the build folder, then
installs the desktop one with apt as a user would, starts `tandrel-desktop` from PATH under Xvfb,
sees its window and its entry page at work (on X11 and on Wayland), and removes it again, leaving nothing behind.

    package_test.py --build BUILD [--no-install]

The install part needs root and a machine where tandrel-desktop is not installed yet; elsewhere
it is skipped with a note. Ends with one line "package: N passed, N failed".
Python 3 standard library plus dpkg-deb, desktop-file-validate, appstreamcli, lintian, Xvfb,
weston.
"""
import argparse
import fcntl
import glob
import http.server
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

APP_ID = "com.tandrel.desktop"
DESKTOP_PACKAGE = "tandrel-desktop"
SAMPLE_PACKAGE = "tandrel-sample-backend"
UPDATE_HELPER = "/usr/libexec/tandrel-desktop/tandrel-update-helper"
UPDATE_CACHE = "/var/cache/tandrel-desktop"  # the helper's staging folders
UPDATE_LOG_DIR = "/var/log/tandrel-desktop"  # the helper's log
ICON_SIZES = (16, 32, 48, 64, 128, 256, 512)
PORT_8000_LOCK = "/tmp/tandrel-8000.lock"  # the same lock as the host end-to-end suite's
INSTALL_LOCK = os.path.join(tempfile.gettempdir(), "tandrel-package-install.lock")


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def wait_for(predicate, timeout, what, interval=0.2):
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


def elf_sections(path):
    """Section names of a 64-bit little-endian ELF file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2, f"{path} is not a 64-bit ELF file"
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    def header(i):
        return struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
    strtab = header(shstrndx)
    names = []
    for i in range(shnum):
        name_off = header(i)[0]
        start = strtab[4] + name_off
        names.append(data[start:data.index(b"\0", start)].decode())
    return names


def control_fields(deb):
    text = run(["dpkg-deb", "--field", deb]).stdout
    fields, key = {}, None
    for line in text.splitlines():
        if line[:1] in (" ", "\t") and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def installed_packages():
    out = run(["dpkg-query", "-W", "-f", "${Package} ${Status}\n"]).stdout
    return {l.split()[0] for l in out.splitlines() if l.endswith("install ok installed")}


class Suite:
    def __init__(self, args):
        self.args = args
        self.results = []
        self.tmp = tempfile.mkdtemp(prefix="tandrel-package-test-")
        self.desktop_deb = self.sample_deb = None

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

    # -- the files --------------------------------------------------------------------------

    def find_packages(self):
        def one(package):
            found = sorted(glob.glob(os.path.join(self.args.build, f"{package}_*_amd64.deb")))
            assert len(found) == 1, f"expected one {package}_<version>_amd64.deb in {self.args.build}: {found}"
            return found[0]
        self.desktop_deb = one(DESKTOP_PACKAGE)
        self.sample_deb = one(SAMPLE_PACKAGE)
        version = control_fields(self.desktop_deb)["Version"]
        assert os.path.basename(self.desktop_deb) == f"{DESKTOP_PACKAGE}_{version}_amd64.deb", self.desktop_deb
        size = os.path.getsize(self.desktop_deb)
        installed = control_fields(self.desktop_deb).get("Installed-Size")
        print(f"     {os.path.basename(self.desktop_deb)}: {size / 1024:.0f} KiB, installed size {installed} KiB")

    def test_desktop_contents(self):
        root = os.path.join(self.tmp, "desktop")
        r = run(["dpkg-deb", "-x", self.desktop_deb, root])
        assert r.returncode == 0, r.stderr
        files = {os.path.relpath(os.path.join(d, f), root)
                 for d, _, fs in os.walk(root) for f in fs}
        wanted = {"usr/bin/tandrel-desktop",
                  f"usr/share/applications/{APP_ID}.desktop",
                  f"usr/share/metainfo/{APP_ID}.metainfo.xml",
                  f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                  "usr/share/doc/tandrel-desktop/copyright",
                  "usr/share/doc/tandrel-desktop/changelog.gz",
                  "usr/share/man/man1/tandrel-desktop.1.gz",
                  UPDATE_HELPER.lstrip("/"),
                  f"usr/share/polkit-1/actions/{APP_ID}.update.policy"}
        wanted |= {f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES}
        assert files == wanted, f"missing {sorted(wanted - files)}, unexpected {sorted(files - wanted)}"
        for n in ICON_SIZES:
            with open(os.path.join(root, f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"), "rb") as f:
                head = f.read(24)
            assert head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (n, n), f"icon {n}"
        binary = os.path.join(root, "usr/bin/tandrel-desktop")
        assert os.stat(binary).st_mode & 0o777 == 0o755
        sections = elf_sections(binary)
        assert ".symtab" not in sections and ".debug_info" not in sections, "the program is not stripped"
        # The update helper: root runs it through pkexec, under the package's own polkit action,
        # whose message is the product's (in English and Chinese) and which names the helper.
        helper = os.path.join(root, UPDATE_HELPER.lstrip("/"))
        assert os.stat(helper).st_mode & 0o7777 == 0o755, oct(os.stat(helper).st_mode)
        assert ".symtab" not in elf_sections(helper), "the update helper is not stripped"
        policy = open(os.path.join(root, f"usr/share/polkit-1/actions/{APP_ID}.update.policy"), encoding="utf-8").read()
        assert '<action id="com.tandrel.desktop.update">' in policy, policy
        assert f'<annotate key="org.freedesktop.policykit.exec.path">{UPDATE_HELPER}</annotate>' in policy, policy
        assert '<message xml:lang="zh_CN">' in policy and "<allow_active>auth_admin</allow_active>" in policy, policy
        # Maintainer scripts: stale staging folders of the helper go at install and upgrade, its
        # cache and log folders on purge.
        control = os.path.join(self.tmp, "desktop-control")
        r = run(["dpkg-deb", "--control", self.desktop_deb, control])
        assert r.returncode == 0, r.stderr
        for script in ("postinst", "postrm"):
            path = os.path.join(control, script)
            assert os.path.isfile(path), f"no {script} in the package"
            assert os.stat(path).st_mode & 0o777 == 0o755, f"{script}: {oct(os.stat(path).st_mode)}"
            r = run(["sh", "-n", path])
            assert r.returncode == 0, f"{script}: {r.stderr}"
        if shutil.which("xmllint"):
            r = run(["xmllint", "--noout", os.path.join(root, f"usr/share/polkit-1/actions/{APP_ID}.update.policy")])
            assert r.returncode == 0, r.stderr
        # The interface is inside the program: its entry page's markup is in the embedded table
        # only compressed, so look for the asset table's path instead.
        with open(binary, "rb") as f:
            assert b"/index.html" in f.read(), "no embedded entry page"

        desktop = os.path.join(root, f"usr/share/applications/{APP_ID}.desktop")
        r = run(["desktop-file-validate", desktop])
        assert r.returncode == 0 and not r.stdout.strip(), r.stdout + r.stderr
        entry = dict(l.split("=", 1) for l in open(desktop, encoding="utf-8").read().splitlines() if "=" in l)
        assert entry["Name"] == "Tandrel" and entry["Icon"] == APP_ID, entry
        assert entry["StartupWMClass"] == APP_ID and "Comment[zh_CN]" in entry, entry
        assert entry["Exec"] == "tandrel-desktop", entry["Exec"]
        r = run(["appstreamcli", "validate", "--no-net", "--pedantic",
                 os.path.join(root, f"usr/share/metainfo/{APP_ID}.metainfo.xml")])
        assert r.returncode == 0 and "Validation was successful" in r.stdout and "infos" not in r.stdout, \
            r.stdout + r.stderr

    def test_control(self):
        desktop = control_fields(self.desktop_deb)
        depends = desktop.get("Depends", "")
        for lib in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libsodium23", "libsecret-1-0"):
            assert re.search(rf"(^|, ){re.escape(lib)}( |,|$)", depends), f"Depends lacks {lib}: {depends}"
        assert SAMPLE_PACKAGE not in depends and SAMPLE_PACKAGE not in desktop.get("Recommends", "")
        recommends = [r.strip() for r in desktop.get("Recommends", "").split(",")]
        assert recommends == ["fonts-noto-cjk", "fonts-noto-color-emoji", "gnome-keyring", "pkexec"], recommends
        assert desktop["Architecture"] == "amd64" and desktop["Package"] == DESKTOP_PACKAGE

        sample = control_fields(self.sample_deb)
        assert sample["Package"] == SAMPLE_PACKAGE and DESKTOP_PACKAGE not in sample.get("Depends", "")
        listing = run(["dpkg-deb", "-c", self.sample_deb]).stdout
        assert "./usr/bin/tandrel-sample-backend" in listing, listing

    def test_lintian(self):
        r = run(["lintian", "--tag-display-limit", "0", self.desktop_deb, self.sample_deb], timeout=600)
        errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
        for line in r.stdout.splitlines():
            print(f"     {line}")
        assert not errors, errors
        assert r.returncode == 0, r.stderr

    # -- installed ---------------------------------------------------------------------------

    def install_run_remove(self):
        if os.geteuid() != 0:
            print("     (not root: install, start and removal skipped)")
            return
        with open(INSTALL_LOCK, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            before = installed_packages()
            if DESKTOP_PACKAGE in before:
                raise AssertionError(f"{DESKTOP_PACKAGE} is installed already; not touching it")
            env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
            files = []
            # What an update helper killed half-way left behind (its pid gone): the install removes it.
            stale = os.path.join(UPDATE_CACHE, "updates", "update-999999999-AbCdEf")
            os.makedirs(stale, exist_ok=True)
            with open(os.path.join(stale, "tandrel-desktop_9.9.9.deb"), "w") as f:
                f.write("partial copy")
            r = run(["apt-get", "install", "-y", "-q", "--no-install-recommends",
                     os.path.abspath(self.desktop_deb)], env=env, timeout=600)
            try:
                assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
                added = installed_packages() - before
                assert added == {DESKTOP_PACKAGE}, f"apt installed more than the package: {sorted(added)}"
                files = [l for l in run(["dpkg-query", "-L", DESKTOP_PACKAGE]).stdout.splitlines()
                         if l and os.path.isfile(l)]
                self.check("installed: launcher entry, icon and program on PATH", self.installed_layout)
                self.check("installed: a stale staging folder of the update helper is removed",
                           lambda: self.stale_staging_removed(stale))
                for display_server in ("x11", "wayland"):
                    self.check(f"installed: tandrel-desktop from PATH opens its window and entry page ({display_server})",
                               lambda: self.start_installed(display_server))
            finally:
                r = run(["apt-get", "purge", "-y", "-q", DESKTOP_PACKAGE], env=env, timeout=600)
            self.check("removed: nothing of the package remains",
                       lambda: self.removed(r, before, files))

    def installed_layout(self):
        program = shutil.which("tandrel-desktop", path="/usr/local/bin:/usr/bin:/bin")
        assert program == "/usr/bin/tandrel-desktop", program
        assert os.path.isfile(f"/usr/share/applications/{APP_ID}.desktop")
        # The launcher finds the icon through the theme: the PNG for each size is where the
        # hicolor theme looks, and the theme's cache (when the desktop keeps one) was refreshed.
        for n in ICON_SIZES:
            assert os.path.isfile(f"/usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"), n
        cache = "/usr/share/icons/hicolor/icon-theme.cache"
        if os.path.exists(cache):
            with open(cache, "rb") as f:
                assert APP_ID.encode() in f.read(), "the icon cache does not know the icon"

    def start_installed(self, display_server):
        """Starts `tandrel-desktop` by name, as the launcher entry does, from a fresh home folder
        on an X server (Xvfb) or in a Wayland session (headless Weston); sees its window by
        title and class (X11) or app id (Wayland), and its entry page at work."""
        tmp = tempfile.mkdtemp(prefix=f"{display_server}-", dir=self.tmp)
        home = os.path.join(tmp, "home")
        runtime = os.path.join(tmp, "runtime")
        for d in (home, os.path.join(home, ".config"), os.path.join(home, ".local", "share"),
                  os.path.join(home, ".cache")):
            os.makedirs(d, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "WAYLAND", "XDG_", "DISPLAY", "GIO_"))}
        env.update({"HOME": home, "XDG_RUNTIME_DIR": runtime, "NO_AT_BRIDGE": "1",
                    "GDK_BACKEND": display_server, "LANG": "C.UTF-8", "DBUS_SESSION_BUS_ADDRESS": "disabled:",
                    "PATH": "/usr/local/bin:/usr/bin:/bin"})
        procs = []
        requests = []

        class Backend(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                requests.append(self.path)
                body = b'{"status":"ok"}'
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        def start(argv, **kw):
            p = subprocess.Popen(argv, env=env, start_new_session=True, **kw)
            procs.append(p)
            return p

        with open(PORT_8000_LOCK, "a") as port_lock:
            fcntl.flock(port_lock, fcntl.LOCK_EX)
            # Another program may hold the port without its lock (a backend started by hand).
            server = wait_for(lambda: http.server.ThreadingHTTPServer(("127.0.0.1", 8000), Backend), 120,
                              "port 8000 to be free", interval=1)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            try:
                if display_server == "wayland":
                    start(["weston", "--backend=headless-backend.so", "--socket=wayland-tandrel-package",
                           "--width=1600", "--height=1000", "--idle-time=0", "--no-config",
                           f"--log={os.path.join(tmp, 'weston.log')}"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    wait_for(lambda: os.path.exists(os.path.join(runtime, "wayland-tandrel-package")), 20,
                             "Weston's socket")
                    env["WAYLAND_DISPLAY"] = "wayland-tandrel-package"
                    env["WAYLAND_DEBUG"] = "client"  # the program's requests, its window's among them
                else:
                    read_fd, write_fd = os.pipe()
                    start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                          pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    os.close(write_fd)
                    with os.fdopen(read_fd) as r:
                        number = r.readline().strip()
                    assert number, "Xvfb did not start"
                    env["DISPLAY"] = f":{number}"
                log_path = os.path.join(tmp, "host.log")
                with open(log_path, "w") as log:
                    host = start(["tandrel-desktop"], cwd=home, stdout=log, stderr=subprocess.STDOUT)

                def said():
                    with open(log_path, errors="replace") as f:
                        return f.read()

                def x11_window():
                    # Every X window of the program (GDK's unmapped client leader among them) is
                    # named by the app id; the main one, at the window's size, also has it as class.
                    tree = run(["xwininfo", "-root", "-tree", "-display", env["DISPLAY"]]).stdout
                    found = re.findall(r'0x[0-9a-f]+ "Tandrel": \(("[^"]*") ("[^"]*")\)\s+(\d+)x(\d+)', tree)
                    main = [w for w in found if (int(w[2]), int(w[3])) == (1200, 800)]
                    if not main:
                        return None
                    return {w[0] for w in found}, main[0][:2]

                def wayland_window():
                    text = said()
                    title = re.search(r'xdg_toplevel@\d+\.set_title\("Tandrel"\)', text)
                    app_id = re.search(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', text)
                    return title and app_id and app_id.group(1)

                def window():
                    assert host.poll() is None, f"the program exited with {host.returncode}: {said()[-2000:]}"
                    return wayland_window() if display_server == "wayland" else x11_window()

                found = wait_for(window, 30, f"a window titled Tandrel ({display_server})")
                if display_server == "wayland":
                    assert found == APP_ID, f"app id {found!r}"
                else:
                    names, main_class = found
                    assert names == {f'"{APP_ID}"'}, f"window names {names}"
                    assert main_class == (f'"{APP_ID}"', f'"{APP_ID}"'), f"main window class {main_class}"
                # The entry page runs: its code asks the backend (directly or through the host)
                # for its state, and that reaches the loopback port.
                try:
                    wait_for(lambda: requests, 30, "a request of the entry page to the backend")
                except AssertionError:
                    raise AssertionError("the entry page made no request to the backend; the program said: " +
                                         said()[-2000:]) from None
                assert host.poll() is None, "the program ended"
            finally:
                for p in reversed(procs):
                    if p.poll() is None:
                        os.killpg(p.pid, signal.SIGTERM)
                for p in reversed(procs):
                    try:
                        p.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        os.killpg(p.pid, signal.SIGKILL)
                        p.wait()
                server.shutdown()
                server.server_close()

    def stale_staging_removed(self, stale):
        assert not os.path.exists(stale), f"{stale} is left"
        # The helper's folders as a run leaves them: purge removes them.
        os.makedirs(os.path.join(UPDATE_CACHE, "updates"), exist_ok=True)
        with open(os.path.join(UPDATE_CACHE, "updates", ".lock"), "w"):
            pass
        os.makedirs(UPDATE_LOG_DIR, exist_ok=True)
        with open(os.path.join(UPDATE_LOG_DIR, "update.log"), "w") as f:
            f.write("apt-get output\n")

    def removed(self, purge, before, files):
        assert purge.returncode == 0, purge.stdout[-2000:] + purge.stderr[-2000:]
        assert installed_packages() == before, "the installed package set changed"
        status = run(["dpkg-query", "-W", "-f", "${Status}", DESKTOP_PACKAGE]).stdout
        assert "installed" not in status.replace("not-installed", ""), status
        left = [f for f in files if os.path.lexists(f)]
        assert not left, f"left behind: {left}"
        assert not os.path.exists("/usr/lib/tandrel-desktop")
        assert not os.path.exists(UPDATE_CACHE), f"{UPDATE_CACHE} is left after purge"
        assert not os.path.exists(UPDATE_LOG_DIR), f"{UPDATE_LOG_DIR} is left after purge"
        cache = "/usr/share/icons/hicolor/icon-theme.cache"
        if os.path.exists(cache):
            with open(cache, "rb") as f:
                assert APP_ID.encode() not in f.read(), "the icon cache still names the icon"
        assert shutil.which("tandrel-desktop", path="/usr/local/bin:/usr/bin:/bin") is None

    def run(self):
        try:
            self.check("packages built: tandrel-desktop_<version>_amd64.deb and the sample backend's",
                       self.find_packages)
            if self.desktop_deb and self.sample_deb:
                self.check("desktop package: files, stripped program, icons, validators", self.test_desktop_contents)
                self.check("control: Depends from shlibdeps, Recommends, no sample backend", self.test_control)
                self.check("lintian: no errors", self.test_lintian)
                if not self.args.no_install:
                    self.install_run_remove()
        finally:
            shutil.rmtree(self.tmp, ignore_errors=True)
        failed = sum(1 for _, e in self.results if e)
        print(f"package: {len(self.results) - failed} passed, {failed} failed")
        return 0 if failed == 0 else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--no-install", action="store_true")
    args = p.parse_args()
    missing = [t for t in ("dpkg-deb", "desktop-file-validate", "appstreamcli", "lintian", "Xvfb", "xwininfo",
                           "weston")
               if not shutil.which(t)]
    if missing:
        print(f"package: {', '.join(missing)} missing (scripts/install-deps installs them)")
        return 1
    return Suite(args).run()


if __name__ == "__main__":
    sys.exit(main())
