#!/usr/bin/env python3
"""The real receiver on a headless sway, its window on XWayland: XWayland
ending (restarted by the desktop, or crashed) takes the window's connection and
the typing's at once. The receiver ends with exit code 1, by no signal, with one
log line that says so, and the phone's connection is closed.

Usage: xwayland_test.py RECEIVER [unittest args]
"""
import ctypes
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from xvfb import port_accepts, read_text, read_until_closed, wait_for

RECEIVER = sys.argv[1]
TITLE = "Велтар сервер"
# Sway refuses to run as root: as in the other sway tests, a user of their own.
TEST_USER = "receiver-test"
GONE = r"^the X display :\d+ went away: the receiver ends$"
PR_SET_CHILD_SUBREAPER = 36


def test_user():
    """(uid, gid) to run the session as; None when not root (runs as is)."""
    if os.geteuid() != 0:
        return None
    try:
        pw = pwd.getpwnam(TEST_USER)
    except KeyError:
        # Another test may make it meanwhile: only its existence counts.
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", TEST_USER],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pw = pwd.getpwnam(TEST_USER)
    return pw.pw_uid, pw.pw_gid


class Sway:
    """A headless sway of our own with XWayland on."""

    def __init__(self):
        self.user = test_user()
        self.dir = tempfile.mkdtemp(prefix="xwayland-test-")
        os.chmod(self.dir, 0o755)
        self.run_dir = os.path.join(self.dir, "run")
        os.mkdir(self.run_dir, 0o700)
        if self.user:
            os.chown(self.dir, *self.user)
            os.chown(self.run_dir, *self.user)
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            # The receiver's window floats at the top left, the target tiles.
            f.write("output HEADLESS-1 resolution 1280x800\nxwayland enable\n"
                    f'for_window [title="^{TITLE}$"] floating enable, move position 0 0\n')
        self.env = dict(PATH="/usr/local/bin:/usr/bin:/bin", HOME=self.dir, XDG_RUNTIME_DIR=self.run_dir,
                        LC_ALL="C.UTF-8", NO_AT_BRIDGE="1")
        self.procs = []
        self.sway = self.start(["sway", "-c", config], WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                               WLR_LIBINPUT_NO_DEVICES="1")
        wayland = wait_for(lambda: self.find("wayland-", ".lock"), timeout=60)
        self.ipc = wait_for(lambda: self.find("sway-ipc.", "-"), timeout=60)
        if not wayland or not self.ipc:
            raise RuntimeError("sway did not start")
        self.env["WAYLAND_DISPLAY"] = wayland
        # XWayland's display, as sway gives it to its programs; XWayland starts now.
        out = os.path.join(self.dir, "display")
        self.msg(f"exec 'echo $DISPLAY > {out}.part && mv {out}.part {out}'")
        if not wait_for(lambda: os.path.exists(out), timeout=30):
            raise RuntimeError("sway gave no X display")
        self.env["DISPLAY"] = read_text(out).strip()

    def find(self, prefix, skip):
        for name in os.listdir(self.run_dir):
            if name.startswith(prefix) and not name.endswith(skip):
                return os.path.join(self.run_dir, name)
        return None

    def as_user(self):
        return dict(user=self.user[0], group=self.user[1], extra_groups=[]) if self.user else {}

    def start(self, argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=False, **env):
        p = subprocess.Popen(argv, env=dict(self.env, **env), cwd="/tmp", stdout=stdout, stderr=stderr, text=text,
                             **self.as_user())
        self.procs.append(p)
        return p

    def run(self, *argv):
        return subprocess.run(list(argv), env=self.env, cwd="/tmp", capture_output=True, text=True, timeout=20,
                              **self.as_user())

    def msg(self, command):
        return self.run("swaymsg", "-s", self.ipc, command).returncode == 0

    def xwayland(self):
        """XWayland's pid. Sway starts it by a double fork: as the subreaper
        of our children, the test is its parent."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            stat = read_text(f"/proc/{pid}/stat")
            fields = stat.rsplit(")", 1)[-1].split()
            args = read_text(f"/proc/{pid}/cmdline").split("\0")
            if fields and int(fields[1]) == os.getpid() and args[0].endswith("Xwayland") and \
                    self.env["DISPLAY"] in args:
                return int(pid)
        return None

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        xwayland = self.xwayland()
        if xwayland:
            os.kill(xwayland, signal.SIGKILL)
            os.waitpid(xwayland, 0)
        shutil.rmtree(self.dir, True)


@unittest.skipUnless(shutil.which("sway") and shutil.which("Xwayland"), "no sway with XWayland here")
class XWaylandGoes(unittest.TestCase):
    CODE = "".join(chr(0x4E00 + i) for i in range(4000)) + "\n"

    @classmethod
    def setUpClass(cls):
        # Orphans of ours (XWayland) become our children, to be found and reaped.
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    def setUp(self):
        self.s = Sway()
        self.addCleanup(self.s.close)

    def started(self):
        """The receiver with its server started: (process, log lines as they come)."""
        proc = self.s.start([RECEIVER], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(proc.stderr), daemon=True)
        reader.start()
        self.addCleanup(lambda: (proc.stdout.close(), proc.stderr.close()))
        self.addCleanup(reader.join, 10)
        found = wait_for(lambda: self.s.run("xdotool", "search", "--name", f"^{TITLE}$").stdout.split(), timeout=30)
        self.assertEqual(len(found), 1, "one main window")

        def pressed():
            # Once shown it may not have drawn yet: pressed again until the
            # log says the server starts (a press that took is never repeated).
            self.s.run("xdotool", "mousemove", "--window", found[0], "200", "131", "click", "1")
            return wait_for(lambda: any(re.search(r" start$", l) for l in lines), timeout=3)
        self.assertTrue(wait_for(pressed, timeout=60, step=0), "Start is pressed")
        self.assertTrue(wait_for(lambda: port_accepts(38300)), "Start opens the port")
        return proc, lines, reader

    def target(self):
        """An X11 terminal with the focus, writing what it is typed to a file."""
        typed = os.path.join(self.s.dir, "typed")
        self.s.start(["xterm", "-u8", "-title", "target", "-e", "sh", "-c",
                      f"stty raw -echo && : > '{typed}.ready' && exec cat > '{typed}'"])
        self.assertTrue(wait_for(lambda: os.path.exists(typed + ".ready"), timeout=30), "the terminal is raw")
        self.assertTrue(wait_for(lambda: self.s.msg('[title="^target$"] focus'), timeout=30), "it has the focus")
        return typed

    def assert_ends_cleanly(self, proc, lines, reader, phone):
        proc.wait(30)  # generous: it ends within a second
        reader.join(10)
        self.assertEqual(proc.returncode, 1, "exit code 1, not a signal:\n" + "".join(lines))
        log = []
        for line in "".join(lines).splitlines():  # nothing but log lines: no word of Xlib's
            stamped = re.match(r"^\d\d:\d\d:\d\d\.\d{3} (.*)$", line)
            self.assertTrue(stamped, f"not a log line: {line!r}")
            log.append(stamped.group(1))
        gone = [l for l in log if re.search(GONE, l)]
        self.assertEqual(len(gone), 1, "one line says why:\n" + "\n".join(log))
        self.assertEqual(log[-1], gone[0], "and it is the last")
        read_until_closed(phone)

    def end_xwayland(self, sig):
        xwayland = self.s.xwayland()
        self.assertTrue(xwayland, "XWayland found")
        os.kill(xwayland, sig)
        os.waitpid(xwayland, 0)

    def test_xwayland_killed_mid_code(self):
        proc, lines, reader = self.started()
        typed = self.target()
        phone = socket.create_connection(("127.0.0.1", 38300))
        phone.sendall(self.CODE.encode())
        self.assertTrue(wait_for(lambda: len(read_text(typed)) > 20, timeout=30), "typing has begun")
        time.sleep(0.5)
        self.assertIsNone(proc.poll(), "still typing")
        self.end_xwayland(signal.SIGKILL)
        self.assert_ends_cleanly(proc, lines, reader, phone)
        self.assertLess(len(read_text(typed)), len(self.CODE), "XWayland ended mid-code")

    def test_xwayland_ended_while_idle(self):
        proc, lines, reader = self.started()
        taken = sum("phone connected" in l for l in lines)  # Start's check of the port was one
        phone = socket.create_connection(("127.0.0.1", 38300))
        self.assertTrue(wait_for(lambda: sum("phone connected" in l for l in lines) > taken), "the phone is taken")
        self.end_xwayland(signal.SIGTERM)
        self.assert_ends_cleanly(proc, lines, reader, phone)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
