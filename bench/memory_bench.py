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
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xterm_scene import XtermScene, wait_for  # noqa: E402

RECEIVER = sys.argv[1]
CODES = int(sys.argv[2]) if len(sys.argv) > 2 else 10000


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def code(i):
    return "".join(chr(0x4E00 + (3 * i + k) % 3000) for k in range(3)) + f"-{i:05d}"


def main():
    scene = XtermScene(RECEIVER)
    try:
        samples = []
        step = max(1, CODES // 10)
        marks = [min(100, CODES)] + list(range(step, CODES + 1, step))
        sent = 0
        began = time.monotonic()
        for mark in marks:
            scene.phone.sendall("".join(code(i) + "\n" for i in range(sent, mark)).encode())
            sent = mark
            if not wait_for(lambda: len(scene.typed_lines()) >= mark, timeout=600):
                raise RuntimeError(f"only {len(scene.typed_lines())} of {mark} codes arrived")
            samples.append((mark, rss_kib(scene.receiver.pid)))
            print(f"{mark:6d} codes  {samples[-1][1] / 1024:7.1f} MiB  "
                  f"{time.monotonic() - began:6.0f} s", flush=True)
        typed = [line.decode() for line in scene.typed_lines()]
        wrong = sum(1 for i, t in enumerate(typed) if t != code(i))
        print(f"{len(typed)} codes arrived, {wrong} wrong")
        growth = (samples[-1][1] - samples[0][1]) / 1024
        print(f"resident after {samples[0][0]} codes {samples[0][1] / 1024:.1f} MiB, after "
              f"{samples[-1][0]} {samples[-1][1] / 1024:.1f} MiB: growth {growth:+.1f} MiB")
    finally:
        scene.close()


if __name__ == "__main__":
    main()
