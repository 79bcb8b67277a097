#!/usr/bin/env python3
"""How long a 13-digit code takes from the phone to the window, against the
floor of this X server and xterm: from the line written to its socket (or, for
the bare injector, to its standard input) until the code and its Enter are in
the file xterm's `cat` writes. The bare injector (`x11_tool inject`) sends the
same XTest presses with one XFlush, no focus check and no acknowledgement.

Prints p50 and p95 of each, this program's p95 as a ratio to the injector's,
and the receiver's own account of its part (the log's "typed in N ms", from
the line read to its last key).

Usage: latency_bench.py RECEIVER X11_TOOL [CODES] [bare|openbox]
(openbox: under a window manager, which every change of the keyboard map
would make re-read the map and grab its keys again.)
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xterm_scene import XtermScene  # noqa: E402



def code(i):
    return f"{4006381333931 + i:013d}"


def timed(send, out, count):
    """Latency of each code, in ms: written, then polled for in the file."""
    times = []
    size = os.path.getsize(out)
    for i in range(count):
        want = size + 14  # 13 digits and the Enter
        began = time.perf_counter()
        send(code(i) + "\n")
        deadline = began + 10
        while os.path.getsize(out) < want:
            if time.perf_counter() > deadline:
                raise RuntimeError(f"code {i} did not arrive")
            time.sleep(0.0001)
        times.append((time.perf_counter() - began) * 1000)
        size = want
        time.sleep(0.02)
    return times


def quantiles(times):
    s = sorted(times)
    return statistics.median(s), s[min(len(s) - 1, int(0.95 * len(s)))]


def main():
    RECEIVER, X11_TOOL = sys.argv[1:3]
    CODES = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    WM = len(sys.argv) > 4 and sys.argv[4] == "openbox"
    log = os.path.join(tempfile.mkdtemp(prefix="latency-bench-"), "receiver.log")
    scene = XtermScene(RECEIVER, log_path=log, window_manager=WM)
    try:
        injector = scene.start([X11_TOOL, "inject", "-"], stdin=subprocess.PIPE, text=True)

        def inject(line):
            injector.stdin.write(line)
            injector.stdin.flush()

        def phone(line):
            scene.phone.sendall(line.encode())

        # Warm both up, then take turns so that drift hits both alike.
        timed(phone, scene.out, 10)
        timed(inject, scene.out, 10)
        ours, floor = [], []
        for _ in range(max(1, CODES // 10)):
            ours += timed(phone, scene.out, 10)
            floor += timed(inject, scene.out, 10)
        wrong = sum(1 for line in scene.typed_lines() if not re.fullmatch(rb"\d{13}", line))
        scene.phone.close()
        time.sleep(0.5)
        with open(log, encoding="utf-8", errors="replace") as f:
            own = [int(m) for m in re.findall(r"typed in (\d+) ms", f.read())]

        p50, p95 = quantiles(ours)
        f50, f95 = quantiles(floor)
        where = "Xvfb under openbox" if WM else "bare Xvfb"
        print(f"{len(ours)} codes of 13 digits + Enter into xterm, {where}; {wrong} lines wrong")
        print(f"  receiver (phone socket -> text)      p50 {p50:5.2f} ms  p95 {p95:5.2f} ms")
        print(f"  bare XTest injector (stdin -> text)  p50 {f50:5.2f} ms  p95 {f95:5.2f} ms")
        print(f"  ratio of p95: {p95 / f95:.2f} (goal <= 1.5)")
        if own:
            print(f"  the receiver's log, line read -> last key: median {statistics.median(own)} ms, "
                  f"max {max(own)} ms (whole milliseconds)")
    finally:
        scene.close()


if __name__ == "__main__":
    main()
