#!/usr/bin/env python3
"""The real receiver on X11 while it types one long code (4,000 distinct CJK
characters, each on a spare keycode) into xterm, bare and under a window
manager (openbox; the target given the focus through it, as a click would):

- the pace of the whole code and whether it arrived exactly;
- the desktop as another program sees it meanwhile: the round trip to the
  server every 50 ms (p50/p99) and how many keyboard map changes it was told of;
- Stop clicked 0.5 s into the code: until port 38300 is free (a bind on it
  succeeds) and until the last character reaches xterm;
- the window closed during the code: until the process is gone;
- whether the keyboard map is the user's again afterwards.

Usage: exit_bench.py RECEIVER X11_TOOL [RUNS] [bare,openbox]
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from xvfb import start_xvfb, stop_xvfb, wait_for  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xterm_scene import TITLE, run, window  # noqa: E402

RECEIVER, X11_TOOL = sys.argv[1:3]
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
DESKTOPS = sys.argv[4].split(",") if len(sys.argv) > 4 else ["bare", "openbox"]
CODE = "".join(chr(0x4E00 + i) for i in range(4000))


def port_free():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("0.0.0.0", 38300))
        return True
    except OSError:
        return False
    finally:
        s.close()


def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def settled(path, quiet=0.5, timeout=30):
    """When the file last grew, once it has not grown for `quiet` seconds."""
    last, at = size(path), time.monotonic()
    end = at + timeout
    while time.monotonic() < end:
        time.sleep(0.005)
        now = size(path)
        if now != last:
            last, at = now, time.monotonic()
        elif time.monotonic() - at >= quiet:
            break
    return at


class Desktop:
    def __init__(self, wm, folder):
        self.xvfb, self.env = start_xvfb()
        self.wm = subprocess.Popen([wm], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL) if wm != "bare" else None
        if self.wm:
            wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run(self.env, "xprop", "-root"))
        self.user_map = run(self.env, "xmodmap", "-pke")
        self.out = os.path.join(folder, "typed.txt")
        self.procs = []

    def start(self):
        """The receiver started and an xterm writing what it gets to a file."""
        open(self.out, "wb").close()
        proc = subprocess.Popen([RECEIVER], env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        win = window(self.env, TITLE)
        time.sleep(0.5)
        self.click(win)
        if not wait_for(lambda: not port_free()):
            raise RuntimeError("Start did not open the port")
        term = subprocess.Popen(["xterm", "-geometry", "60x20+450+0", "-title", "exit-target", "-e",
                                 "sh", "-c", f"stty raw -echo; exec cat > {self.out}"],
                                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(term)
        target = window(self.env, "exit-target")
        time.sleep(0.3)
        # Through the window manager where there is one, as a click would.
        run(self.env, "xdotool", "windowactivate" if self.wm else "windowfocus", "--sync", target)
        return proc, win

    def click(self, win):
        run(self.env, "xdotool", "mousemove", "--window", win, "200", "131", "click", "1")

    def end_run(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
            p.wait()
        self.procs = []

    def close(self):
        self.end_run()
        if self.wm:
            self.wm.kill()
            self.wm.wait()
        stop_xvfb(self.xvfb)


def whole_code(d):
    proc, win = d.start()
    probe = subprocess.Popen([X11_TOOL, "probe", "60"], env=d.env, stdout=subprocess.PIPE, text=True)
    phone = socket.create_connection(("127.0.0.1", 38300))
    t0 = time.monotonic()
    phone.sendall((CODE + "\n").encode())
    want = CODE.encode()
    wait_for(lambda: size(d.out) >= len(want) + 1, timeout=60, step=0.01)
    seconds = time.monotonic() - t0
    with open(d.out, "rb") as f:
        exact = f.read() == want + b"\r"
    probe.terminate()  # prints what it saw so far
    out = probe.communicate(timeout=10)[0].split()
    phone.close()
    # Closed as a user would, so that it gives its keycodes back.
    run(d.env, X11_TOOL, "close", win)
    proc.wait(30)
    d.end_run()
    # "rtt_ms p50 p99 max count map_changes N": taken while the code was typed
    return len(CODE) / seconds, exact, float(out[1]), float(out[2]), int(out[-1])


def stop_and_close(d):
    proc, win = d.start()
    phone = socket.create_connection(("127.0.0.1", 38300))
    phone.sendall((CODE + "\n").encode())
    time.sleep(0.5)
    # Timed from the click tool's start: its own start-up comes first.
    clicked = time.monotonic()
    d.click(win)
    tool = time.monotonic() - clicked
    wait_for(port_free, timeout=30, step=0.001)
    freed = time.monotonic()
    ended = settled(d.out)
    stop = ((freed - clicked) * 1000, (ended - clicked) * 1000, tool * 1000)
    # Start again, a long code again, then the window closed.
    d.click(win)
    wait_for(lambda: not port_free())
    phone.close()
    phone = socket.create_connection(("127.0.0.1", 38300), timeout=5)
    phone.sendall((CODE + "\n").encode())
    time.sleep(0.5)
    t0 = time.monotonic()
    run(d.env, X11_TOOL, "close", win)
    try:
        proc.wait(30)
        gone = (time.monotonic() - t0) * 1000
    except subprocess.TimeoutExpired:
        gone = float("inf")
    phone.close()
    d.end_run()
    return stop, gone, run(d.env, "xmodmap", "-pke") == d.user_map


def main():
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        for wm in DESKTOPS:
            d = Desktop(wm, folder)
            try:
                paces, exact, p50, p99, changes, stops, ends, gones, back = [], 0, [], [], [], [], [], [], 0
                tools = []
                for _ in range(RUNS):
                    pace, ok, a, b, n = whole_code(d)
                    paces.append(pace)
                    exact += ok
                    p50.append(a)
                    p99.append(b)
                    changes.append(n)
                    (free, end, tool), gone, mapped = stop_and_close(d)
                    stops.append(free)
                    ends.append(end)
                    tools.append(tool)
                    gones.append(gone)
                    back += mapped
                rows.append((wm, paces, exact, p50, p99, changes, stops, ends, gones, back, tools))
            finally:
                d.close()
    print(f"{RUNS} runs each; 4,000 CJK characters into xterm; medians, max in brackets")
    for wm, paces, exact, p50, p99, changes, stops, ends, gones, back, tools in rows:
        med = statistics.median
        print(f"{wm}:")
        print(f"  pace {med(paces):.0f} chars/s, exact {exact}/{RUNS}")
        print(f"  another client's round trip while typing: p50 {med(p50):.2f} ms, "
              f"p99 {med(p99):.2f} ms ({max(p99):.2f}); map changes it was told of {med(changes):.0f}")
        print(f"  Stop -> port free {med(stops):.0f} ms ({max(stops):.0f}); "
              f"-> last character {med(ends):.0f} ms ({max(ends):.0f}); "
              f"from the click tool's start, which itself takes {med(tools):.0f} ms")
        print(f"  close -> process gone {med(gones):.0f} ms ({max(gones):.0f}); "
              f"keyboard map given back {back}/{RUNS}")


if __name__ == "__main__":
    main()
