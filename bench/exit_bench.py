#!/usr/bin/env python3
"""Stop and exit of the real receiver under Xvfb while it types a long code
into xterm (a target that answers no ping, so each re-binding round waits on
it): the time from the Stop click until port 38300 is free, and from the
window's close until the process is gone; and whether the keyboard map is the
user's again afterwards. p50 and max over RUNS runs.

Usage: exit_bench.py RECEIVER X11_TOOL [RUNS]
"""
import os
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from xvfb import port_accepts, start_xvfb, stop_xvfb, wait_for  # noqa: E402

RECEIVER, X11_TOOL = sys.argv[1:3]
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 10
CODE = "".join(chr(0x4E00 + i) for i in range(3000)) + "\n"
TITLE = "Велтар сервер"


def run(env, *args):
    return subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=20).stdout


def window(env, name):
    return wait_for(lambda: run(env, "xdotool", "search", "--name", f"^{name}$").split(), timeout=20)[0]


def typing_long_code(env):
    """The receiver, started, typing the long code into a focused xterm."""
    proc = subprocess.Popen([RECEIVER], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    win = window(env, TITLE)
    time.sleep(0.5)
    run(env, "xdotool", "mousemove", "--window", win, "200", "131", "click", "1")
    if not wait_for(lambda: port_accepts(38300)):
        raise RuntimeError("Start did not open the port")
    # Beside the receiver's window, so that clicks reach its button.
    term = subprocess.Popen(["xterm", "-geometry", "60x20+450+0", "-title", "exit-target", "-e", "cat"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run(env, "xdotool", "windowfocus", "--sync", window(env, "exit-target"))
    phone = socket.create_connection(("127.0.0.1", 38300))
    phone.sendall(CODE.encode())
    time.sleep(1.0)  # typing is under way: keycodes are being re-bound
    return proc, win, term, phone


def main():
    xvfb, env = start_xvfb()
    try:
        user_map = run(env, "xmodmap", "-pke")
        stops, exits, maps_back = [], [], 0
        for _ in range(RUNS):
            proc, win, term, phone = typing_long_code(env)
            # Counted from the click tool's start and from its end: the click is
            # sent somewhere between, after the tool's own start-up.
            t_start = time.monotonic()
            run(env, "xdotool", "mousemove", "--window", win, "200", "131", "click", "1")
            t_end = time.monotonic()
            wait_for(lambda: not port_accepts(38300), timeout=20, step=0.001)
            stops.append(((time.monotonic() - t_start) * 1000, (time.monotonic() - t_end) * 1000))
            run(env, "xdotool", "mousemove", "--window", win, "200", "131", "click", "1")  # Start again
            wait_for(lambda: port_accepts(38300))
            phone.close()
            phone = socket.create_connection(("127.0.0.1", 38300), timeout=5)
            run(env, "xdotool", "windowfocus", "--sync", window(env, "exit-target"))
            phone.sendall(CODE.encode())
            time.sleep(1.0)
            t0 = time.monotonic()
            run(env, X11_TOOL, "close", win)
            proc.wait(20)
            exits.append((time.monotonic() - t0) * 1000)
            maps_back += run(env, "xmodmap", "-pke") == user_map
            phone.close()
            term.kill()
            term.wait()
        print(f"{'':46} {'p50 ms':>8} {'max ms':>8}")
        for i, what in enumerate(("from the click tool's start", "from the click tool's end")):
            got = [s[i] for s in stops]
            print(f"{'Stop -> port free, ' + what:46} {statistics.median(got):8.1f} {max(got):8.1f}")
        print(f"{'close -> process gone (from the tool start)':46} {statistics.median(exits):8.1f} {max(exits):8.1f}")
        print(f"keyboard map given back: {maps_back} of {RUNS}")
    finally:
        stop_xvfb(xvfb)


if __name__ == "__main__":
    main()
