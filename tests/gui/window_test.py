#!/usr/bin/env python3
"""The real receiver under Xvfb: its window, its looks, Start, a phone, a second
copy and the exit codes. Each test starts its own X server and ends it.

Usage: window_test.py RECEIVER X11_TOOL CHAR_TARGET SHOT_DIR [unittest args]
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from xvfb import NetworkNamespace, foreign_client_on_port, port_accepts, read_until_closed, read_text, start_xvfb, stop_xvfb, wait_for

RECEIVER, X11_TOOL, CHAR_TARGET, SHOT_DIR = sys.argv[1:5]
TITLE = "Велтар сервер"
CAPTION = "Vantor Receiver"

BACKGROUND = (27, 27, 27)
BUTTON_REST = (46, 160, 67)
NOT_CONNECTED = (255, 87, 34)
CONNECTED = (76, 175, 80)




class XServer:
    """An Xvfb of our own on a display number it picks itself."""

    def __init__(self, dpi=None, extra_env=None, window_manager=None, enter=()):
        self.enter = list(enter)  # runs a program in the server's network namespace
        self.proc, self.env = start_xvfb(extra_env, self.enter)
        if dpi:
            subprocess.run([*self.enter, "xrdb", "-nocpp", "-merge"], input=f"Xft.dpi: {dpi}\n".encode(), env=self.env, check=True)
        self.wm = None
        if window_manager:
            self.wm = subprocess.Popen([*self.enter, window_manager], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            if not wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run("xprop", "-root").stdout,
                            timeout=30):
                raise RuntimeError(f"{window_manager} did not start")

    def run(self, *args, **kw):
        return subprocess.run([*self.enter, *args], env=self.env, capture_output=True, text=True, timeout=20, **kw)

    def start(self, *args, **kw):
        return subprocess.Popen([*self.enter, *args], env=self.env, **kw)

    def windows(self, name):
        out = self.run("xdotool", "search", "--name", f"^{name}$").stdout.split()
        return [int(w) for w in out]

    def geometry(self, window):
        out = self.run("xdotool", "getwindowgeometry", "--shell", str(window)).stdout
        g = dict(line.split("=") for line in out.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def screenshot(self, save_as=None):
        ppm = subprocess.run([*self.enter, "import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env, capture_output=True, check=True).stdout
        if save_as:
            os.makedirs(SHOT_DIR, exist_ok=True)
            subprocess.run(["/usr/bin/convert", "ppm:-", os.path.join(SHOT_DIR, save_as)], input=ppm, check=True)
        return Image(ppm)

    def focus(self, window):
        """As a click would: through the window manager where there is one."""
        self.run("xdotool", "windowactivate" if self.wm else "windowfocus", "--sync", str(window))

    def close(self):
        if self.wm:
            self.wm.kill()
            self.wm.wait()
        stop_xvfb(self.proc)


class Image:
    def __init__(self, ppm):
        parts = ppm.split(maxsplit=4)
        assert parts[0] == b"P6" and parts[3] == b"255"
        self.width, self.height, self.pixels = int(parts[1]), int(parts[2]), parts[4]

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def count(self, colour, box):
        x0, y0, x1, y1 = box
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if self.at(x, y) == colour)

    def crop(self, box):
        x0, y0, x1, y1 = box
        return [[self.at(x, y) for x in range(x0, x1)] for y in range(y0, y1)]


def differing_pixels(a, b, reach=2, tolerance=40):
    """Pixels of `a` with no pixel of about the same colour within `reach` pixels
    at the same place in `b`: text moved by a pixel or two still matches."""
    h, w = len(a), len(a[0])
    bad = 0
    for y in range(h):
        for x in range(w):
            c = a[y][x]
            if b[y][x] == c:
                continue
            near = any(
                max(abs(c[k] - b[yy][xx][k]) for k in range(3)) <= tolerance
                for yy in range(max(0, y - reach), min(h, y + reach + 1))
                for xx in range(max(0, x - reach), min(w, x + reach + 1)))
            bad += not near
    return bad






class Receiver(unittest.TestCase):
    dpi = None
    window_manager = None
    namespace = None  # shell commands that set up a network namespace for the test's own

    def setUp(self):
        self.ns = NetworkNamespace(self.namespace) if self.namespace else None
        self.x = XServer(self.dpi, window_manager=self.window_manager, enter=self.ns.enter if self.ns else ())
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.x.close()
        if self.ns:
            self.ns.close()

    def launch(self, env=None, via=()):
        p = subprocess.Popen([*self.x.enter, *via, RECEIVER], env=dict(self.x.env, **(env or {})), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        self.procs.append(p)
        return p

    def main_window(self):
        found = wait_for(lambda: self.x.windows(TITLE))
        self.assertEqual(len(found), 1, "one main window")
        return found[0]

    def close_window(self, window, proc):
        self.x.run(X11_TOOL, "close", str(window))
        proc.wait(10)
        return proc.returncode

    def dismiss_box(self, proc):
        """Presses Enter in the refusal box until its process has ended."""
        def pressed():
            boxes = self.x.windows(CAPTION)
            if boxes:
                self.x.run("xdotool", "windowfocus", "--sync", str(boxes[0]))
                self.x.run("xdotool", "key", "Return")
            return proc.poll() is not None
        self.assertTrue(wait_for(pressed, timeout=30, step=0.3), "the box goes away with Enter")
        return proc.returncode

    def focused_target(self, typed):
        """A window of ours that records what it is typed into `typed`, with the focus."""
        target = self.x.start(CHAR_TARGET, typed, "target")
        self.procs.append(target)
        tw = wait_for(lambda: self.x.windows("target"))
        self.assertTrue(tw, "the target window shows")
        time.sleep(0.3)
        self.x.focus(tw[0])
        return target

    def started(self, proc=None):
        """The receiver (`proc`, or one launched now), drawn and with its
        server started: (process, window)."""
        proc = proc or self.launch()
        win = self.main_window()

        def drawn():
            # Read again each time: a window manager may still move it.
            wx, wy, _, _ = self.x.geometry(win)
            return self.x.screenshot().at(wx + 4, wy + 4) == BACKGROUND
        self.assertTrue(wait_for(drawn))
        self.click(win, 200, 131)
        self.assertTrue(wait_for(lambda: port_accepts(38300)), "Start opens the port")
        return proc, win

    def click(self, window, x, y):
        self.x.run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")


class MainWindow(Receiver):
    def test_looks_starts_serves_a_phone_and_exits_zero(self):
        proc = self.launch()
        win = self.main_window()
        wx, wy, w, h = self.x.geometry(win)
        self.assertEqual((w, h), (400, 320))
        img = wait_for(lambda: (lambda i: i if i.at(wx + 4, wy + 4) == BACKGROUND else None)(self.x.screenshot()))
        img = self.x.screenshot("main-window.png")
        self.assertEqual(img.at(wx + 4, wy + 4), BACKGROUND)
        self.assertEqual(img.at(wx + 4, wy + 316), BACKGROUND)
        self.assertGreater(img.count(BUTTON_REST, (wx, wy + 100, wx + w, wy + 160)), 5000)
        self.assertGreater(img.count(NOT_CONNECTED, (wx, wy + 80, wx + 30, wy + 105)), 40)
        self.assertEqual(img.count(CONNECTED, (wx, wy, wx + w, wy + h)), 0)
        self.assertFalse(port_accepts(38300))

        self.click(win, 200, 131)
        self.assertTrue(wait_for(lambda: port_accepts(38300)), "Start opens the port")
        phone = socket.create_connection(("127.0.0.1", 38300))
        connected = wait_for(lambda: (lambda i: i if i.count(CONNECTED, (wx, wy + 80, wx + 30, wy + 105)) > 40 else None)(self.x.screenshot()))
        self.assertTrue(connected, "the dot turns green for a phone")
        self.x.screenshot("phone-connected.png")

        # The codes are typed into the window that has the focus, each with Enter.
        with tempfile.TemporaryDirectory() as tmp:
            typed = os.path.join(tmp, "typed")
            self.focused_target(typed)
            phone.sendall("4006381333931\nЖук 123\r\n\n😀\n".encode())
            want = "4006381333931\nЖук 123\n😀\n"
            got = wait_for(lambda: (lambda t: t if t == want else None)(read_text(typed)))
            self.assertEqual(read_text(typed), want)
        phone.close()
        # Closing the window with the server running ends the process with 0.
        self.assertEqual(self.close_window(win, proc), 0)
        # The log tells the run: each event once, in order, codes by length only.
        log = log_events(self, proc.stderr.read())
        expected = [r"^address ", r"^start$", r"^address ", r"^listening on 0\.0\.0\.0:38300$",
                    r"^phone connected: 127\.0\.0\.1:\d+$",
                    # each with the way it went: digits are on the layout
                    # (no map change, repeated ones too); the Cyrillic letters
                    # and the emoji need spare keycodes, which the target (a
                    # GLFW window) confirms by answering pings
                    r"^code of 13 bytes: typed in \d+ ms \(XTest, keys on the layout\)$",
                    r"^code of 10 bytes: typed in \d+ ms \(XTest, [1-9]\d* rounds of spare keycodes; "
                    r"answered by [1-9]\d* pings, 0 markers, 0 waits; \d+ ms waiting\)$",
                    r"^code of 4 bytes: typed in \d+ ms \(XTest, 1 rounds of spare keycodes; "
                    r"answered by [1-9]\d* pings, 0 markers, 0 waits; \d+ ms waiting\)$",
                    r"^connection ended: the phone closed the connection$",
                    r"^phone gone: 127\.0\.0\.1:\d+$", r"^stop$"]
        at = 0
        for pattern in expected:
            while at < len(log) and not re.search(pattern, log[at]):
                at += 1
            self.assertLess(at, len(log), f"no /{pattern}/ in order in:\n" + "\n".join(log))
            at += 1
        self.assertNotIn("Жук", "\n".join(log), "the log never holds a code's text")
        self.assertFalse(port_accepts(38300))

    def test_a_log_nobody_reads_holds_no_code_up(self):
        """Started by a launcher that never reads its error stream: every code
        is typed though the log's lines no longer fit the pipe, and Stop and
        closing the window are as prompt as ever."""
        proc, win = self.started()  # its error stream is a pipe read only after it ends
        with tempfile.TemporaryDirectory() as tmp:
            typed = os.path.join(tmp, "typed")
            self.focused_target(typed)
            codes = [f"{i:05d}" for i in range(1000)]  # about 70 KB of log: more than a pipe holds
            with socket.create_connection(("127.0.0.1", 38300)) as phone:
                phone.sendall("".join(c + "\n" for c in codes).encode())
                want = "".join(c + "\n" for c in codes)
                wait_for(lambda: read_text(typed) == want, timeout=120)
                self.assertEqual(read_text(typed), want)
            self.click(win, 200, 131)  # Stop
            self.assertTrue(wait_for(lambda: not port_accepts(38300)), "Stop frees the port")
        self.assertEqual(self.close_window(win, proc), 0)
        # What the pipe took is there, from the start (the rest went with the
        # process: a stream nobody reads does not keep it waiting).
        log = proc.stderr.read()
        self.assertRegex(log, r"^\d\d:\d\d:\d\d\.\d{3} address ")
        self.assertIn(" code of 5 bytes: typed in ", log)

    def test_a_log_stream_closed_ends_nothing(self):
        """Started by a launcher that has gone (its end of the error stream
        closed): the lines go nowhere, and codes are typed as ever."""
        r, w = os.pipe()
        os.close(r)
        proc = subprocess.Popen([RECEIVER], env=self.x.env, stdout=subprocess.DEVNULL, stderr=w)
        os.close(w)
        self.procs.append(proc)
        proc, win = self.started(proc)
        with tempfile.TemporaryDirectory() as tmp:
            typed = os.path.join(tmp, "typed")
            self.focused_target(typed)
            with socket.create_connection(("127.0.0.1", 38300)) as phone:
                phone.sendall(b"4006381333931\n")
                self.assertTrue(wait_for(lambda: read_text(typed) == "4006381333931\n"), read_text(typed))
        self.assertEqual(self.close_window(win, proc), 0)

    def test_code_sent_while_the_receiver_has_the_focus_is_not_typed(self):
        proc, win = self.started()
        with tempfile.TemporaryDirectory() as tmp:
            typed = os.path.join(tmp, "typed")
            target = self.x.start(CHAR_TARGET, typed, "target")
            self.procs.append(target)
            tw = wait_for(lambda: self.x.windows("target"))
            self.assertTrue(tw, "the target window shows")
            # It takes the focus as it shows; then, as right after Start, the
            # receiver's own window is the active one.
            self.assertTrue(wait_for(lambda: os.path.exists(typed + ".ready")), "the target is set up")
            os.remove(typed + ".ready")
            self.x.run("xdotool", "windowfocus", "--sync", str(win))
            with socket.create_connection(("127.0.0.1", 38300)) as phone:
                phone.sendall(b"4006381333931\n")
                time.sleep(1)
                self.x.screenshot("code-not-typed.png")
                self.x.run("xdotool", "windowfocus", "--sync", str(tw[0]))
                self.assertTrue(wait_for(lambda: os.path.exists(typed + ".ready")), "the target has the focus")
                phone.sendall(b"4006381333931\n")
                # Codes are handled in order: once the second is in, the first
                # was dealt with, and it must not be there.
                self.assertTrue(wait_for(lambda: read_text(typed) == "4006381333931\n"), read_text(typed))
                time.sleep(0.5)
                self.assertEqual(read_text(typed), "4006381333931\n", "typed once, into the target")
        self.assertEqual(self.close_window(win, proc), 0)

    def test_second_copy_is_refused_and_exits_zero(self):
        first = self.launch()
        win = self.main_window()
        second = self.launch()
        box = wait_for(lambda: self.x.windows(CAPTION))
        self.assertTrue(box, "the refusal message shows")
        time.sleep(0.5)
        self.x.screenshot("second-copy-refused.png")
        self.assertIsNone(second.poll(), "it waits for the user")
        self.assertEqual(self.dismiss_box(second), 0)
        self.assertEqual(self.x.windows(TITLE), [win], "no second main window")
        self.assertIsNone(first.poll(), "the first copy goes on")
        self.assertEqual(self.close_window(win, first), 0)
        # The lock is gone with the window: a new copy starts at once.
        third = self.launch()
        self.main_window()
        self.assertIsNone(third.poll())

    def test_busy_lock_port_refuses_start(self):
        with socket.socket() as other:
            other.bind(("127.0.0.1", 38399))
            other.listen(1)
            proc = self.launch()
            self.assertTrue(wait_for(lambda: self.x.windows(CAPTION)))
            self.assertEqual(self.dismiss_box(proc), 0)
            self.assertEqual(self.x.windows(TITLE), [])


class OneCopy(Receiver):
    """One copy per computer, told apart from a lock port that some other
    program holds and from one the system will not give."""

    def foreign_client_on_lock_port(self):
        """A client socket of another program whose local end is the lock's port,
        as the system may give any outgoing connection (the port lies in Linux's
        ephemeral range). It is connected: it listens on nothing."""
        for s in foreign_client_on_port(38399):
            self.addCleanup(s.close)

    def assert_one_window_and_refuse(self, first, second):
        """`first` runs with its window; `second` shows the refusal and ends with 0."""
        win = self.main_window()
        self.assertTrue(wait_for(lambda: self.x.windows(CAPTION)), "the second copy's refusal shows")
        self.assertEqual(self.dismiss_box(second), 0)
        self.assertEqual(self.x.windows(TITLE), [win], "no second main window")
        self.assertIsNone(first.poll(), "the first copy goes on")
        return win

    def test_port_held_by_another_programs_connection_starts_and_keeps_one_copy(self):
        self.foreign_client_on_lock_port()
        first = self.launch()
        win = self.main_window()
        self.assertEqual(self.x.windows(CAPTION), [], "no refusal: no copy runs")
        second = self.launch()
        self.assert_one_window_and_refuse(first, second)
        self.assertIn("instance lock: another copy runs", second.stderr.read())
        self.assertEqual(self.close_window(win, first), 0)
        log = log_events(self, first.stderr.read())
        self.assertIn("instance lock: 127.0.0.1:38399 is held by a program that is no receiver; "
                      "the machine lock alone keeps one copy", log)
        # Given back with the window: the next copy starts.
        third = self.launch()
        self.main_window()
        self.assertIsNone(third.poll())

    def test_copies_started_at_once_give_exactly_one_window(self):
        for port_foreign in (False, True):
            if port_foreign:
                self.foreign_client_on_lock_port()
            for round in range(4):
                with self.subTest(port_foreign=port_foreign, round=round):
                    a, b = self.launch(), self.launch()
                    win = self.main_window()
                    self.assertTrue(wait_for(lambda: self.x.windows(CAPTION), timeout=20), "one is refused")
                    time.sleep(0.5)  # a second window would be up by now
                    self.assertEqual(self.x.windows(TITLE), [win], "exactly one main window")
                    self.assertEqual(len(self.x.windows(CAPTION)), 1, "exactly one refusal")
                    pid = self.x.run("xdotool", "getwindowpid", str(win)).stdout.strip()
                    self.assertIn(pid, (str(a.pid), str(b.pid)))
                    running, refused = (a, b) if pid == str(a.pid) else (b, a)
                    self.assertEqual(self.dismiss_box(refused), 0)
                    self.assertIsNone(running.poll(), "the other copy goes on")
                    self.assertEqual(self.close_window(win, running), 0)
                    self.assertTrue(wait_for(lambda: not self.x.windows(TITLE)))


@unittest.skipUnless(os.geteuid() == 0, "a network namespace needs root")
class RefusedPort(Receiver):
    """A network namespace of the test's own (the X server in it too) where
    ports below 40000 need a privilege the receiver is started without: its
    bind fails with "permission denied", as Windows refuses a port in a range
    reserved for Hyper-V."""

    namespace = ("ip link set lo up && sysctl -qw net.ipv4.ip_local_port_range='40001 60999' && "
                 "sysctl -qw net.ipv4.ip_unprivileged_port_start=40000")

    def test_port_the_system_will_not_give_is_said_with_its_words(self):
        proc = self.launch(via=["setpriv", "--bounding-set=-net_bind_service", "--inh-caps=-net_bind_service"])
        if not wait_for(lambda: self.x.windows(CAPTION), timeout=30):
            proc.kill()
            self.fail("no box says why: " + proc.communicate()[1])
        time.sleep(0.5)
        self.x.screenshot("lock-port-refused.png")
        self.assertEqual(self.x.windows(TITLE), [])
        self.assertEqual(self.dismiss_box(proc), 1)
        log = log_events(self, proc.stderr.read())
        self.assertIn("instance lock: the system refuses 127.0.0.1:38399: Permission denied (os error 13)", log)
        self.assertNotIn("instance lock: another copy runs", log)


class OldOpenGL(Receiver):
    """The fixed-function renderer, where the context offers less than OpenGL 3."""

    def shot_of_first_frame(self, env, name):
        self.x.run("xdotool", "mousemove", "1000", "700")  # no hover look on the button
        proc = self.launch(env)
        win = self.main_window()
        wx, wy, w, h = self.x.geometry(win)
        self.assertTrue(wait_for(lambda: self.x.screenshot().at(wx + 4, wy + 4) == BACKGROUND))
        time.sleep(0.5)
        img = self.x.screenshot(name)
        return proc, win, img, (wx, wy, wx + w, wy + h)

    def test_old_opengl_looks_the_same_starts_and_types(self):
        proc, win, modern, box = self.shot_of_first_frame({}, "main-window-opengl3.png")
        self.assertEqual(self.close_window(win, proc), 0)
        # 1.0 is the lowest version Mesa accepts as an override; the fixed-function
        # renderer uses only what OpenGL 1.1 has.
        for version in ("2.1", "1.0"):
            env = {"MESA_GL_VERSION_OVERRIDE": version}
            proc, win, old, old_box = self.shot_of_first_frame(env, f"main-window-opengl{version}.png")
            self.assertEqual(old_box, box)
            bad = differing_pixels(old.crop(box), modern.crop(box))
            self.assertLess(bad, 40, f"OpenGL {version}: {bad} pixels differ from the OpenGL 3 frame")
            self.click(win, 200, 131)
            self.assertTrue(wait_for(lambda: port_accepts(38300)), "Start opens the port")
            with tempfile.TemporaryDirectory() as tmp:
                typed = os.path.join(tmp, "typed")
                target = self.focused_target(typed)
                with socket.create_connection(("127.0.0.1", 38300)) as phone:
                    phone.sendall("4006381333931\n".encode())
                    self.assertEqual(wait_for(lambda: read_text(typed) == "4006381333931\n") and read_text(typed),
                                     "4006381333931\n")
                target.kill()
                target.wait()
            self.assertEqual(self.close_window(win, proc), 0)
            log = log_events(self, proc.stderr.read())
            self.assertTrue(any(re.fullmatch(r"code of 13 bytes: typed in \d+ ms \(XTest, keys on the layout"
                                             r"(, \d+ twins bound for keys pressed again; [^)]*)?\)", l)
                                for l in log),
                            "\n".join(log))


class LongCode(Receiver):
    """A long code outside the keyboard map takes many seconds to type on X11."""

    CODE = "".join(chr(0x4E00 + i) for i in range(3000)) + "\n"
    terminal = False  # xterm running `cat` as the target instead of a window of ours
    under_way = 0  # seconds of typing before Stop or close

    def terminal_target(self, typed):
        term = self.x.start("xterm", "-geometry", "60x20+450+0", "-title", "terminal-target", "-e", "sh", "-c",
                            f"stty raw -echo; : > '{typed}.ready'; exec cat > '{typed}'",
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(term)
        tw = wait_for(lambda: self.x.windows("terminal-target"), timeout=30)
        self.assertTrue(tw, "the terminal shows")
        self.assertTrue(wait_for(lambda: os.path.exists(typed + ".ready"), timeout=30), "the terminal is raw")
        self.x.focus(tw[0])

    def typing_long_code(self):
        proc, win = self.started()
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp, True)
        typed = os.path.join(tmp, "typed")
        if self.terminal:
            self.terminal_target(typed)
        else:
            self.focused_target(typed)
        phone = socket.create_connection(("127.0.0.1", 38300))
        phone.sendall(self.CODE.encode())
        self.assertTrue(wait_for(lambda: len(read_text(typed)) > 20), "typing has begun")
        time.sleep(self.under_way)
        return proc, win, phone, typed

    def assert_typing_ends(self, typed):
        time.sleep(1.5)
        at_end = read_text(typed)
        time.sleep(2)
        self.assertEqual(read_text(typed), at_end, "nothing more is typed")
        self.assertLess(len(at_end), len(self.CODE), "the rest of the code was dropped")

    def test_closing_the_window_ends_the_process_and_the_typing(self):
        proc, win, phone, typed = self.typing_long_code()
        self.x.run(X11_TOOL, "close", str(win))
        proc.wait(10)  # generous: it ends well within a second when idle
        self.assertEqual(proc.returncode, 0)
        self.assert_typing_ends(typed)
        phone.close()

    def test_stop_ends_the_typing(self):
        proc, win, phone, typed = self.typing_long_code()
        self.click(win, 200, 131)  # Stop
        self.assert_typing_ends(typed)
        self.assertTrue(wait_for(lambda: not port_accepts(38300)), "the port is freed")
        phone.close()
        self.assertEqual(self.close_window(win, proc), 0)


class LongCodeUnderAWindowManager(LongCode):
    """A window manager re-reads the keyboard map and grabs its keys again at
    each change of the map, and holds every click on the desktop until it has
    caught up: Stop and the close button must still work during a long code."""

    window_manager = "openbox"
    terminal = True  # answers no ping: the most map changes per character
    under_way = 0.5  # a window manager left to fall behind is far behind by then
    CODE = "".join(chr(0x4E00 + i) for i in range(4000)) + "\n"


class DisplayGoes(Receiver):
    """The X server ends under the receiver (a session ending, XWayland
    restarted, a remote display dropped): the window's connection and the
    typing's die at once, whatever each thread is doing. The process ends with
    exit code 1, by no signal, with one log line that says so, and the phone's
    connection is closed."""

    CODE = "".join(chr(0x4E00 + i) for i in range(4000)) + "\n"
    terminal, under_way = False, 0
    typing_long_code = LongCode.typing_long_code
    GONE = r"^the X display :\d+ went away: the receiver ends$"

    def reading_log(self, proc):
        """The log's lines as they come (a Stop is seen in it), all of them once
        the process has ended."""
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(proc.stderr), daemon=True)
        reader.start()
        return lines, reader

    def assert_ends_cleanly(self, proc, lines, reader, phone):
        proc.wait(30)  # generous: it ends within a second
        reader.join(10)
        proc.stderr.close()
        proc.stdout.close()
        self.assertEqual(proc.returncode, 1, "exit code 1, not a signal:\n" + "".join(lines))
        log = log_events(self, "".join(lines))  # nothing but log lines: no word of Xlib's
        gone = [l for l in log if re.search(self.GONE, l)]
        self.assertEqual(len(gone), 1, "one line says why:\n" + "\n".join(log))
        self.assertEqual(log[-1], gone[0], "and it is the last")
        if not phone:
            return
        # The system closed the phone's connection with the process.
        read_until_closed(phone)

    def end_server(self, how):
        getattr(self.x.proc, how)()  # kill: SIGKILL, terminate: SIGTERM
        self.x.proc.wait(10)

    def ends_mid_code(self, how):
        proc, win, phone, typed = self.typing_long_code()
        lines, reader = self.reading_log(proc)
        time.sleep(0.5)
        self.assertIsNone(proc.poll(), "still typing")
        self.end_server(how)
        self.assert_ends_cleanly(proc, lines, reader, phone)
        self.assertLess(len(read_text(typed)), len(self.CODE), "the server ended mid-code")

    def test_killed_mid_code(self):
        self.ends_mid_code("kill")

    def test_ended_mid_code(self):
        self.ends_mid_code("terminate")

    def test_ended_before_start(self):
        proc = self.launch()
        self.main_window()
        lines, reader = self.reading_log(proc)
        time.sleep(0.5)  # drawing its frames
        self.end_server("terminate")
        self.assert_ends_cleanly(proc, lines, reader, None)

    def test_ended_while_idle(self):
        proc, win = self.started()
        lines, reader = self.reading_log(proc)
        taken = sum("phone connected" in l for l in lines)  # Start's check of the port was one
        phone = socket.create_connection(("127.0.0.1", 38300))
        self.assertTrue(wait_for(lambda: sum("phone connected" in l for l in lines) > taken), "the phone is taken")
        self.end_server("terminate")
        self.assert_ends_cleanly(proc, lines, reader, phone)

    def test_killed_while_a_stop_is_under_way(self):
        proc, win, phone, typed = self.typing_long_code()
        lines, reader = self.reading_log(proc)
        self.click(win, 200, 131)  # Stop
        # At once once the window has taken the Stop: the typing thread is
        # still letting the code go and giving the keyboard map back.
        self.assertTrue(wait_for(lambda: any(re.search(r" stop$", l) for l in lines), step=0.001),
                        "the Stop is taken")
        self.end_server("kill")
        self.assert_ends_cleanly(proc, lines, reader, phone)


class HighDpi(Receiver):
    dpi = 144  # scale 1.5

    def test_window_and_text_scale(self):
        proc = self.launch()
        win = self.main_window()
        wx, wy, w, h = self.x.geometry(win)
        self.assertEqual((w, h), (600, 480))
        time.sleep(0.5)
        img = self.x.screenshot("main-window-1.5x.png")
        self.assertGreater(img.count(BUTTON_REST, (wx, wy + 150, wx + w, wy + 240)), 5000 * 2)
        self.assertGreater(img.count(NOT_CONNECTED, (wx, wy + 120, wx + 45, wy + 158)), 90)
        self.assertEqual(self.close_window(win, proc), 0)


def log_events(test, text):
    """The log's lines without their time stamps; every line must have one."""
    events = []
    for line in text.splitlines():
        stamped = re.match(r"^\d\d:\d\d:\d\d\.\d{3} (.*)$", line)
        test.assertTrue(stamped, f"not a log line: {line!r}")
        events.append(stamped.group(1))
    return events


class NoDisplay(unittest.TestCase):
    def test_gui_failure_prints_one_error_line_and_exits_one(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        r = subprocess.run([RECEIVER], env=env, capture_output=True, text=True, timeout=20)
        self.assertEqual(r.returncode, 1)
        lines = r.stderr.splitlines()
        # The log's lines, then one line that says why the window failed.
        self.assertTrue(lines and lines[-1].startswith("Error: "), r.stderr)
        log_events(self, "\n".join(lines[:-1]))
        self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
