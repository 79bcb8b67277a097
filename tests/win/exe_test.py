#!/usr/bin/env python3
"""The real .exe under Wine on an Xvfb of the test's own: its window, Start, a
phone on Linux typing codes into a Windows EDIT control, a refused second copy,
and the resources of the file.

Usage: exe_test.py RECEIVER_EXE EDIT_TARGET_EXE SHOT_DIR   (WINEPREFIX exported)
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from xvfb import port_accepts, read_text, start_xvfb, stop_xvfb, wait_for  # noqa: E402

EXE, TARGET, SHOT_DIR = sys.argv[1:4]
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")) as f:
    VERSION = tuple(int(n) for n in re.search(r"project\(vantor_receiver VERSION (\d+)\.(\d+)\.(\d+)",
                                               f.read()).groups())
TITLE = "Велтар сервер"
CAPTION = "Vantor Receiver"
BACKGROUND = (27, 27, 27)
BUTTON_REST = (46, 160, 67)








class Exe(unittest.TestCase):
    def setUp(self):
        self.xvfb, self.env = start_xvfb({"WINEDEBUG": "-all"})
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        stop_xvfb(self.xvfb)

    def wine(self, *args, env=None, stderr=subprocess.DEVNULL):
        # Wine's helpers hold on to the caller's pipes: give them none (a file
        # for the log is fine).
        p = subprocess.Popen(["wine", *args], env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=stderr)
        self.procs.append(p)
        return p

    def x(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30)

    def windows(self, name):
        return self.x("xdotool", "search", "--name", f"^{name}$").stdout.split()

    def screenshot(self, name):
        os.makedirs(SHOT_DIR, exist_ok=True)
        path = os.path.join(SHOT_DIR, name)
        self.x("import", "-window", "root", "-depth", "8", path)
        ppm = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "ppm:-"], capture_output=True).stdout
        parts = ppm.split(maxsplit=4)
        width, pixels = int(parts[1]), parts[4]
        return lambda x, y: tuple(pixels[3 * (y * width + x):3 * (y * width + x) + 3])

    def geometry(self, window):
        out = self.x("xdotool", "getwindowgeometry", "--shell", window).stdout
        g = dict(line.split("=") for line in out.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def test_window_start_typing_and_second_copy(self):
        receiver = self.wine(EXE)
        win = wait_for(lambda: self.windows(TITLE), timeout=30)
        self.assertTrue(win, "the window opens")
        wx, wy, w, h = self.geometry(win[0])
        # Without a window manager Wine draws the frame itself: the client area of
        # 400 x 320 sits inside an equal border and below the caption.
        border = (w - 400) // 2
        cx, cy = border, h - 320 - border
        self.assertGreaterEqual(border, 0)
        self.assertGreaterEqual(cy, 0)
        # The first frame comes late on a loaded machine: wait for it, not a guess.
        self.assertTrue(wait_for(lambda: self.screenshot("exe-window.png")(wx + cx + 4, wy + cy + 4) == BACKGROUND,
                                 timeout=30))
        time.sleep(0.5)
        at = self.screenshot("exe-window.png")
        self.assertEqual(at(wx + cx + 4, wy + cy + 4), BACKGROUND)
        self.assertEqual(at(wx + cx + 4, wy + cy + 316), BACKGROUND)
        self.assertEqual(at(wx + cx + 30, wy + cy + 131), BUTTON_REST)

        self.x("xdotool", "mousemove", "--window", win[0], str(cx + 200), str(cy + 131), "click", "1")
        self.assertTrue(wait_for(lambda: port_accepts(38300)), "Start opens port 38300")

        with tempfile.TemporaryDirectory() as tmp, socket.create_connection(("127.0.0.1", 38300)) as phone:
            # Right after Start the receiver itself is the foreground window: a
            # code sent now is not typed (the status says so), not even its Enter.
            phone.sendall(b"4600000000001\n")
            time.sleep(1.5)
            self.screenshot("exe-not-typed.png")
            typed = os.path.join(tmp, "typed.txt")
            self.wine(TARGET, typed)
            self.assertTrue(wait_for(lambda: self.windows("edit target")))
            self.assertTrue(wait_for(lambda: os.path.exists(typed)))
            time.sleep(0.5)
            t0 = time.monotonic()
            phone.sendall("4006381333931\nЖук 123\r\n\n😀\n".encode())
            want = "4006381333931\r\nЖук 123\r\n😀\r\n"
            got = wait_for(lambda: (lambda t: t if t == want else None)(read_text(typed)))
            elapsed = time.monotonic() - t0
            self.screenshot("exe-typed.png")
            self.assertEqual(read_text(typed), want)
            print(f"\n3 codes typed into the EDIT control {elapsed * 1000:.0f} ms after sending",
                  file=sys.stderr)

        second = self.wine(EXE)
        box = wait_for(lambda: self.windows(CAPTION), timeout=30)
        self.assertTrue(box, "the second copy shows the refusal box")
        time.sleep(0.5)
        self.screenshot("exe-second-copy.png")
        self.assertIsNone(second.poll())
        self.x("xdotool", "key", "Return")
        second.wait(20)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(len(self.windows(TITLE)), 1, "no second main window")
        self.assertIsNone(receiver.poll(), "the first copy goes on")

    def test_no_code_goes_into_an_open_menu(self):
        """A program whose popup menu is open (its item selected), or whose menu
        bar is entered with Alt: its menu loop takes the keys, and a code's Enter
        would pick the item. Not a key goes and the log says why; once the menu
        is closed the next code is typed."""
        with tempfile.TemporaryDirectory() as tmp:
            log_path = os.path.join(tmp, "receiver.log")
            with open(log_path, "wb") as log:
                self.wine(EXE, stderr=log)
            win = wait_for(lambda: self.windows(TITLE), timeout=30)
            self.assertTrue(win, "the window opens")
            wx, wy, w, h = self.geometry(win[0])
            border = (w - 400) // 2
            cx, cy = border, h - 320 - border
            self.assertTrue(wait_for(lambda: self.screenshot("exe-menu.png")(wx + cx + 4, wy + cy + 4) == BACKGROUND,
                                     timeout=30))
            time.sleep(0.5)
            self.x("xdotool", "mousemove", "--window", win[0], str(cx + 200), str(cy + 131), "click", "1")
            self.assertTrue(wait_for(lambda: port_accepts(38300)), "Start opens port 38300")
            refusals = 0
            with socket.create_connection(("127.0.0.1", 38300)) as phone:
                for mode in ("popup", "menubar"):
                    typed = os.path.join(tmp, mode + ".txt")
                    target = self.wine(TARGET, typed, mode)
                    self.assertTrue(wait_for(lambda: self.windows("edit target"), timeout=30))
                    self.assertTrue(wait_for(lambda: os.path.exists(typed), timeout=30))
                    if mode == "menubar":
                        time.sleep(0.5)
                        self.x("xdotool", "key", "alt")
                    self.assertTrue(wait_for(lambda: os.path.exists(typed + ".menu"), timeout=30),
                                    f"{mode}: the menu did not open")
                    time.sleep(0.3)
                    phone.sendall(b"4006381333931\n")
                    refusals += 1
                    self.assertTrue(wait_for(lambda: read_text(log_path).count(
                        "code of 13 bytes: not typed, another program holds the keyboard") >= refusals,
                        timeout=30), f"{mode}: not refused:\n" + read_text(log_path))
                    self.screenshot(f"exe-{mode}-refused.png")
                    # The user closes the menu; the next code goes into the text box.
                    open(typed + ".close", "w").close()
                    self.assertTrue(wait_for(lambda: not os.path.exists(typed + ".menu"), timeout=30))
                    time.sleep(0.3)
                    phone.sendall(b"4006381333931\n")
                    want = "4006381333931\r\n"
                    wait_for(lambda: read_text(typed) == want, timeout=30)
                    self.assertEqual(read_text(typed), want, f"{mode}: nothing before it, no item picked")
                    target.kill()
                    target.wait()
                    self.assertTrue(wait_for(lambda: not self.windows("edit target"), timeout=30))

    def client_area(self, env, name):
        """Starts the receiver, returns its client area's pixels and its process."""
        receiver = self.wine(EXE, env=env)
        win = wait_for(lambda: self.windows(TITLE), timeout=30)
        self.assertTrue(win, "the window opens")
        wx, wy, w, h = self.geometry(win[0])
        border = (w - 400) // 2
        cx, cy = wx + border, wy + h - 320 - border
        self.assertTrue(wait_for(lambda: self.screenshot(name)(cx + 4, cy + 4) == BACKGROUND, timeout=30))
        time.sleep(1.0)
        at = self.screenshot(name)
        return [at(cx + x, cy + y) for y in range(320) for x in range(400)], receiver, win[0], (cx, cy)

    def test_old_opengl_looks_the_same_and_starts(self):
        self.x("xdotool", "mousemove", "1000", "700")  # no hover look on the button
        modern, receiver, _, _ = self.client_area({}, "exe-opengl3.png")
        receiver.kill()
        receiver.wait()
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_for(lambda: not self.windows(TITLE), timeout=30))
        # Wine's OpenGL is the host's Mesa: told to offer 2.1, the receiver must
        # take Dear ImGui's fixed-function renderer.
        old, receiver, win, (cx, cy) = self.client_area({"MESA_GL_VERSION_OVERRIDE": "2.1"},
                                                        "exe-opengl2.1.png")
        differing = sum(a != b for a, b in zip(old, modern))
        self.assertLess(differing, 400 * 320 // 100, f"{differing} pixels differ from the OpenGL 3 frame")
        wx, wy, _, _ = self.geometry(win)
        self.x("xdotool", "mousemove", "--window", win, str(cx - wx + 200), str(cy - wy + 131), "click", "1")
        self.assertTrue(wait_for(lambda: port_accepts(38300)), "Start opens port 38300")

    def test_resources(self):
        listing = subprocess.run(["wrestool", "-l", EXE], capture_output=True, text=True).stdout
        lines = listing.splitlines()
        self.assertEqual(sum("type=icon " in l or "[type=icon" in l for l in lines), 6, listing)
        self.assertTrue(any("--type=14 --name=1 " in l for l in lines), "icon group 1")
        self.assertFalse(any("--type=24" in l for l in lines), "no application manifest")
        self.assertTrue(all("--language=1033" in l for l in lines), "all resources English (US)")
        version = subprocess.run(["wrestool", "-x", "-R", "--type=16", EXE], capture_output=True).stdout
        text = version.decode("utf-16-le", "replace")
        for s in ("FileVersion", "ProductVersion", "%d.%d.%d" % VERSION, "ProductName", "FileDescription",
                  "vantor-receiver", "000004b0"):
            self.assertIn(s, text)
        self.assertIn(bytes.fromhex("0000b004"), version, "translation: neutral, code page 0x04b0")
        # VS_FIXEDFILEINFO: signature, then the version for file and product, type application.
        fixed = version[version.index(bytes.fromhex("bd04effe")):]
        ms, ls, pms, pls = (int.from_bytes(fixed[i:i + 4], "little") for i in (8, 12, 16, 20))
        major_minor, patch = VERSION[0] << 16 | VERSION[1], VERSION[2] << 16
        self.assertEqual((ms, ls, pms, pls), (major_minor, patch, major_minor, patch))
        self.assertEqual(int.from_bytes(fixed[36:40], "little"), 1)  # VFT_APP


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
