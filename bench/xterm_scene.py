"""The scene of the X11 benchmarks that need a phone and a target: an Xvfb of
their own, the receiver started and its server started with a click, a phone
connected to it, and an xterm running `cat` into a file, with the focus."""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from xvfb import start_xvfb, stop_xvfb, wait_for  # noqa: E402

TITLE = "Велтар сервер"


def run(env, *args):
    return subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=30).stdout


def window(env, name):
    return wait_for(lambda: run(env, "xdotool", "search", "--name", f"^{name}$").split(), timeout=20)[0]


def connect():
    try:
        return socket.create_connection(("127.0.0.1", 38300), timeout=1)
    except OSError:
        return None


class XtermScene:
    """`window_manager`: openbox runs on the display, as on a desktop, and the
    focus is asked of it. `target`: the command of the focused program, which
    must write what it is typed to the file it is given (xterm's by default)."""

    def __init__(self, receiver, log_path=None, window_manager=False, target=None):
        self.xvfb, self.env = start_xvfb()
        self.procs = []
        self.window_manager = window_manager
        self.out = os.path.join(tempfile.mkdtemp(prefix="xterm-scene-"), "typed.txt")
        open(self.out, "wb").close()
        try:
            if window_manager:
                self.start(["openbox"])
                wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run(
                    self.env, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), timeout=20)
            log = open(log_path, "wb") if log_path else subprocess.DEVNULL
            self.receiver = self.start([receiver], stderr=log)
            win = window(self.env, TITLE)
            time.sleep(0.5)
            run(self.env, "xdotool", "mousemove", "--window", win, "200", "131", "click", "1")
            self.phone = wait_for(connect, timeout=20)
            if not self.phone:
                raise RuntimeError("Start did not open the port")
            self.phone.settimeout(None)
            self.phone.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if target:
                self.start(target(self.out))
                return
            self.start(["xterm", "-geometry", "60x20+450+0", "-title", "scene-target", "-e",
                        "sh", "-c", f"stty raw -echo; exec cat > {self.out}"])
            self.focus(window(self.env, "scene-target"))
        except BaseException:
            self.close()
            raise

    def focus(self, target):
        time.sleep(0.3)
        if self.window_manager:
            run(self.env, "xdotool", "windowactivate", "--sync", target)
        run(self.env, "xdotool", "windowfocus", "--sync", target)

    def start(self, command, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(command, env=self.env, **kwargs)
        self.procs.append(p)
        return p

    def typed_lines(self):
        with open(self.out, "rb") as f:
            return f.read().split(b"\r")[:-1]

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
            p.wait()
        stop_xvfb(self.xvfb)
