#!/usr/bin/env python3
"""The receiver's memory while a phone sends many codes with characters off the
layout into xterm (a program that answers no ping, so only markers and waits
confirm the bindings): the resident size after the first codes and after each
tenth of them, and the growth from the first sample to the last.

Each code is a few CJK characters that differ from the last code's, so that
every code binds spare keycodes again, then a serial number.

Usage: memory_bench.py RECEIVER [CODES]
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from xvfb import start_xvfb, stop_xvfb, wait_for  # noqa: E402

RECEIVER = sys.argv[1]
CODES = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
TITLE = "Велтар сервер"


def run(env, *args):
    return subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=30).stdout


def window(env, name):
    return wait_for(lambda: run(env, "xdotool", "search", "--name", f"^{name}$").split(), timeout=20)[0]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def connect():
    try:
        return socket.create_connection(("127.0.0.1", 38300), timeout=1)
    except OSError:
        return None


def code(i):
    return "".join(chr(0x4E00 + (3 * i + k) % 3000) for k in range(3)) + f"-{i:05d}"


def lines_in(path):
    with open(path, "rb") as f:
        return f.read().count(b"\r")


def main():
    xvfb, env = start_xvfb()
    procs = []
    folder = tempfile.mkdtemp(prefix="memory-bench-")
    out = os.path.join(folder, "typed.txt")
    open(out, "wb").close()
    try:
        receiver = subprocess.Popen([RECEIVER], env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        procs.append(receiver)
        win = window(env, TITLE)
        time.sleep(0.5)
        run(env, "xdotool", "mousemove", "--window", win, "200", "131", "click", "1")
        phone = wait_for(connect, timeout=20)
        if not phone:
            raise RuntimeError("Start did not open the port")
        phone.settimeout(None)
        term = subprocess.Popen(["xterm", "-geometry", "60x20+450+0", "-title", "memory-target",
                                 "-e", "sh", "-c", f"stty raw -echo; exec cat > {out}"],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(term)
        target = window(env, "memory-target")
        time.sleep(0.3)
        run(env, "xdotool", "windowfocus", "--sync", target)

        samples = []
        step = max(1, CODES // 10)
        first = min(100, CODES)
        marks = [first] + list(range(step, CODES + 1, step))
        sent = 0
        began = time.monotonic()
        for mark in marks:
            phone.sendall("".join(code(i) + "\n" for i in range(sent, mark)).encode())
            sent = mark
            if not wait_for(lambda: lines_in(out) >= mark, timeout=600):
                raise RuntimeError(f"only {lines_in(out)} of {mark} codes arrived")
            samples.append((mark, rss_kib(receiver.pid)))
            print(f"{mark:6d} codes  {samples[-1][1] / 1024:7.1f} MiB  "
                  f"{time.monotonic() - began:6.0f} s", flush=True)
        phone.close()
        with open(out, "rb") as f:
            typed = f.read().decode().split("\r")[:-1]
        wrong = sum(1 for i, t in enumerate(typed) if t != code(i))
        print(f"{len(typed)} codes arrived, {wrong} wrong")
        growth = (samples[-1][1] - samples[0][1]) / 1024
        print(f"resident after {samples[0][0]} codes {samples[0][1] / 1024:.1f} MiB, after "
              f"{samples[-1][0]} {samples[-1][1] / 1024:.1f} MiB: growth {growth:+.1f} MiB")
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.kill()
            p.wait()
        stop_xvfb(xvfb)


if __name__ == "__main__":
    main()
