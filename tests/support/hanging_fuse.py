#!/usr/bin/env python3
"""A FUSE file system whose reads and writes never return, for the update helper's tests.

    hanging_fuse.py MOUNTPOINT READY_FILE OPS_LOG

Holds two regular files, "tandrel-desktop-update.deb" (64 KiB) and "out"; any read or write of
their data is never answered. Each operation asked for is appended to OPS_LOG (one name a line);
READY_FILE is created once the mount is up. Runs in the foreground until killed.
"""
import errno
import os
import stat
import sys
import threading
import time

import fusepy as fuse

FILES = {"/tandrel-desktop-update.deb": 64 * 1024, "/out": 0}


class Hanging(fuse.Operations):
    def __init__(self, ready, ops_log):
        self.ready = ready
        self.ops_log = ops_log
        self.guard = threading.Lock()

    def note(self, op):
        with self.guard, open(self.ops_log, "a") as f:
            f.write(op + "\n")

    def init(self, path):
        with open(self.ready, "w") as f:
            f.write("ready\n")

    def getattr(self, path, fh=None):
        now = time.time()
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_ctime": now, "st_mtime": now, "st_atime": now}
        if path in FILES:
            return {"st_mode": stat.S_IFREG | 0o666, "st_nlink": 1, "st_size": FILES[path],
                    "st_blocks": FILES[path] // 512, "st_uid": 65534, "st_gid": 65534,
                    "st_ctime": now, "st_mtime": now, "st_atime": now}
        raise fuse.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", ".."] + [name[1:] for name in FILES]

    def open(self, path, flags):
        self.note("open " + path)
        return 0

    def truncate(self, path, length, fh=None):
        return 0

    def read(self, path, size, offset, fh):
        self.note("read " + path)
        while True:
            time.sleep(3600)

    def write(self, path, data, offset, fh):
        self.note("write " + path)
        while True:
            time.sleep(3600)


if __name__ == "__main__":
    mountpoint, ready, ops_log = sys.argv[1:4]
    fuse.FUSE(Hanging(ready, ops_log), mountpoint, foreground=True, allow_other=True, direct_io=True)
