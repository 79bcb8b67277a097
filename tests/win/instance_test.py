#!/usr/bin/env python3
"""One copy per computer, the .exe under Wine on an Xvfb of the test's own:
the lock's port held by another program's connection, copies started at the
same moment, and a port the system will not give.

Usage: instance_test.py RECEIVER_EXE SHOT_DIR   (WINEPREFIX exported)
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from xvfb import NetworkNamespace, foreign_client_on_port, read_text, start_xvfb, stop_xvfb, wait_for  # noqa: E402

EXE, SHOT_DIR = sys.argv[1:3]
TITLE = "Велтар сервер"
CAPTION = "Vantor Receiver"


class WineCase(unittest.TestCase):
    namespace = None  # shell commands that set up a network namespace for the test's own

    def setUp(self):
        self.ns = NetworkNamespace(self.namespace) if self.namespace else None
        self.enter = self.ns.enter if self.ns else []  # runs a program in the X server's namespace
        self.xvfb, self.env = start_xvfb({"WINEDEBUG": "-all"}, self.enter)
        self.procs = []
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.wineserver_ends()
        # Wine's server and background programs again as test-windows.sh left
        # them, on its display and with nothing attached, for the tests after.
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p"], **quiet, timeout=60)
        subprocess.run(["wine", "cmd", "/c", "exit"], **quiet, timeout=120)
        stop_xvfb(self.xvfb)
        if self.ns:
            self.ns.close()
        shutil.rmtree(self.tmp, True)

    def wineserver_ends(self):
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-k"], env=self.env, **quiet, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, **quiet, timeout=60)

    def wine(self, *args, prefix=(), program=True):
        """The receiver, its log in a file of its own (Wine's helpers hold on
        to the caller's pipes: give them none). `prefix` starts it, with
        `wine` unless not `program`."""
        log = os.path.join(self.tmp, f"receiver-{len(self.procs)}.log")
        with open(log, "wb") as f:
            p = subprocess.Popen([*self.enter, *prefix, *(["wine"] if program else []), *args], env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=f)
        p.log = log
        self.procs.append(p)
        return p

    def windows(self, name):
        return self.x("xdotool", "search", "--name", f"^{name}$").stdout.split()

    def x(self, *args):
        return subprocess.run([*self.enter, *args], env=self.env, capture_output=True, text=True, timeout=30)

    def screenshot(self, name):
        os.makedirs(SHOT_DIR, exist_ok=True)
        self.x("import", "-window", "root", os.path.join(SHOT_DIR, name))

    def press_return_in_box(self, proc):
        def pressed():
            # The main window may have come up after the box and kept the
            # focus, which Wine does not hand over for the asking: a click on
            # the box's one button (centred, at its foot) activates it, then Enter.
            for box in self.windows(CAPTION)[:1]:
                out = self.x("xdotool", "getwindowgeometry", "--shell", box).stdout
                g = dict(line.split("=") for line in out.split())
                self.x("xdotool", "mousemove", "--window", box, str(int(g["WIDTH"]) // 2), str(int(g["HEIGHT"]) - 26),
                       "click", "1")
            self.x("xdotool", "key", "Return")
            return wait_for(lambda: proc.poll() is not None, timeout=2)
        self.assertTrue(wait_for(pressed, timeout=30, step=0.5), "the box goes away")
        return proc.returncode

    def foreign_client_on_lock_port(self):
        """A Linux program's client socket whose local end is the lock's port,
        connected to a listener of its own: the port is in use, nothing listens."""
        for s in foreign_client_on_port(38399):
            self.addCleanup(s.close)


class OneCopy(WineCase):
    def test_port_held_by_another_programs_connection_starts_and_keeps_one_copy(self):
        self.foreign_client_on_lock_port()
        first = self.wine(EXE)
        self.assertTrue(wait_for(lambda: self.windows(TITLE), timeout=30), "the window opens")
        self.assertEqual(self.windows(CAPTION), [], "no refusal: no copy runs")
        self.assertIn("is held by a program that is no receiver; the machine lock alone keeps one copy",
                      read_text(first.log))
        second = self.wine(EXE)
        self.assertTrue(wait_for(lambda: self.windows(CAPTION), timeout=30), "the second copy is refused")
        self.assertEqual(self.press_return_in_box(second), 0)
        self.assertIn("instance lock: another copy runs", read_text(second.log))
        self.assertEqual(len(self.windows(TITLE)), 1, "no second main window")
        self.assertIsNone(first.poll(), "the first copy goes on")

    def test_copies_started_at_once_give_exactly_one_window(self):
        for port_foreign in (False, True):
            if port_foreign:
                self.foreign_client_on_lock_port()
            for round in range(3):
                with self.subTest(port_foreign=port_foreign, round=round):
                    a, b = self.wine(EXE), self.wine(EXE)
                    self.assertTrue(wait_for(lambda: self.windows(TITLE), timeout=30), "a window opens")
                    self.assertTrue(wait_for(lambda: self.windows(CAPTION), timeout=30), "one is refused")
                    time.sleep(1)  # a second window would be up by now
                    self.assertEqual(len(self.windows(TITLE)), 1, "exactly one main window")
                    self.assertEqual(len(self.windows(CAPTION)), 1, "exactly one refusal")
                    refused = a if "another copy runs" in read_text(a.log) else b
                    running = b if refused is a else a
                    self.assertEqual(self.press_return_in_box(refused), 0)
                    self.assertIsNone(running.poll(), "the other copy goes on")
                    # Ended without a word: the system frees its lock all the same.
                    running.kill()
                    running.wait()
                    self.assertTrue(wait_for(lambda: not self.windows(TITLE), timeout=30))


@unittest.skipUnless(os.geteuid() == 0, "a network namespace needs root")
class RefusedPort(WineCase):
    """Wine's server makes the sockets: it starts, with the receiver and the X
    server, in a network namespace where ports below 40000 need a privilege
    neither has, and the bind fails as in a range Windows reserves (WSAEACCES)."""

    namespace = ("ip link set lo up && sysctl -qw net.ipv4.ip_local_port_range='40001 60999' && "
                 "sysctl -qw net.ipv4.ip_unprivileged_port_start=40000")

    def test_port_the_system_will_not_give_is_said_with_its_words(self):
        self.wineserver_ends()
        ready = os.path.join(self.tmp, "wine-ready")
        # Wine's server and its background programs start first, without the
        # privilege too, as test-windows.sh starts them before the suites:
        # their start, slow under load, is not the receiver's.
        wine_first = ("wineserver -p </dev/null >/dev/null 2>&1 && "
                      "timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1; "
                      ': > "$0" && exec wine "$1"')
        proc = self.wine(EXE, program=False, prefix=[
            "setpriv", "--bounding-set=-net_bind_service", "--inh-caps=-net_bind_service",
            "sh", "-c", wine_first, ready])
        self.assertTrue(wait_for(lambda: os.path.exists(ready) or proc.poll() is not None, timeout=240)
                        and os.path.exists(ready), "Wine is up")
        if not wait_for(lambda: self.windows(CAPTION), timeout=60):
            self.screenshot("exe-lock-port-refused.png")
            self.fail(f"no box says why (exit {proc.poll()}): " + read_text(proc.log))
        time.sleep(0.5)
        self.screenshot("exe-lock-port-refused.png")
        self.assertEqual(self.windows(TITLE), [])
        self.assertEqual(self.press_return_in_box(proc), 1)
        log = read_text(proc.log)
        self.assertIn("instance lock: the system refuses 127.0.0.1:38399: ", log)
        self.assertIn("(os error 10013)", log)
        self.assertNotIn("another copy runs", log)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
