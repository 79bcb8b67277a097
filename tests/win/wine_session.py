"""The real .exe under Wine on an Xvfb of its own, Started, with a phone
connected: what the tests and benchmarks that type into Windows programs
share. WINEPREFIX is exported by the caller."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from xvfb import port_accepts, read_text, start_xvfb, stop_xvfb, wait_for  # noqa: E402

TITLE = "Велтар сервер"


class WineSession:
    def __init__(self, exe, keymap=()):
        """`keymap`: setxkbmap's arguments for the display's layout, which Wine
        takes for every program's (the default is the Xvfb's "us")."""
        self.xvfb, self.env = start_xvfb({"WINEDEBUG": "-all"})
        if keymap:
            subprocess.run(["setxkbmap", *keymap], env=self.env, check=True, timeout=30)
        self.tmp = tempfile.mkdtemp()
        self.log_path = os.path.join(self.tmp, "receiver.log")
        self.procs = []
        try:
            with open(self.log_path, "wb") as log:
                self.receiver = self.wine(exe, stderr=log)
            self.press_start()
            self.phone = socket.create_connection(("127.0.0.1", 38300))
        except BaseException:
            self.close()
            raise

    def close(self):
        if getattr(self, "phone", None):
            self.phone.close()
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        stop_xvfb(self.xvfb)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def wine(self, *args, stderr=subprocess.DEVNULL):
        # Wine's helpers hold on to the caller's pipes: give them none.
        p = subprocess.Popen(["wine", *args], env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=stderr)
        self.procs.append(p)
        return p

    def x(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30)

    def windows(self, name):
        return self.x("xdotool", "search", "--name", f"^{name}$").stdout.split()

    def press_start(self):
        win = wait_for(lambda: self.windows(TITLE), timeout=60)
        if not win:
            raise AssertionError("the window did not open")
        out = self.x("xdotool", "getwindowgeometry", "--shell", win[0]).stdout
        g = dict(line.split("=") for line in out.split())
        border = (int(g["WIDTH"]) - 400) // 2
        cx, cy = border, int(g["HEIGHT"]) - 320 - border
        # The first frame comes late on a loaded machine: click until the port opens.
        for _ in range(30):
            self.x("xdotool", "mousemove", "--window", win[0], str(cx + 200), str(cy + 131), "click", "1")
            if wait_for(lambda: port_accepts(38300), timeout=2):
                return
        raise AssertionError("Start did not open port 38300")

    def log(self):
        return read_text(self.log_path)

    def logged_codes(self):
        return self.log().count("code of ")

    def start_target(self, exe, args, title):
        """Starts a target and waits for its window and its (empty) output file."""
        p = self.wine(exe, *args)
        if not wait_for(lambda: self.windows(title), timeout=60):
            # What a failure needs to be told apart: the program ended (and
            # how), or its window is not the one looked for.
            ended = p.poll()
            names = [self.x("xdotool", "getwindowname", w).stdout.strip()
                     for w in self.x("xdotool", "search", "--name", ".").stdout.split()]
            raise AssertionError(f"{title} did not open: "
                                 f"{'ended with ' + str(ended) if ended is not None else 'still running'}"
                                 f"; windows: {[n for n in names if n]}")
        return p

    def end_target(self, p, title):
        p.kill()
        p.wait()
        wait_for(lambda: not self.windows(title), timeout=30)

    def named_copy(self, exe, name):
        """`exe` under another file name: the name of a program it stands for."""
        path = os.path.join(self.tmp, name)
        if not os.path.exists(path):
            shutil.copy(exe, path)
        return path
