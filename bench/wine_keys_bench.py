#!/usr/bin/env python3
"""Under Wine, in one run: a 13-digit code typed into the EDIT control (the
Unicode path) and into a window that passes keys on (a virtual machine's
console: a low-level hook that keeps only real keys, under the name
VirtualBoxVM.exe), codes alternating between the two. For each: the time from
the phone's write until the target's file holds the code (p50, p95), and what
the receiver's log says asking for the window's program and layout cost.

Usage: wine_keys_bench.py RECEIVER_EXE KEY_TARGET_EXE EDIT_TARGET_EXE [CODES]
(WINEPREFIX exported; scripts/test-windows.sh makes one). CODES per target,
default 100.
"""
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "win"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from wine_session import WineSession  # noqa: E402
from xvfb import read_text, wait_for  # noqa: E402

CODE = "4006381333931"


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    exe, key_target, edit_target = sys.argv[1:4]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    s = WineSession(exe)
    try:
        targets = []
        for name, (program, args, title) in {
            "EDIT control (Unicode events)": (edit_target, ["{file}"], "edit target"),
            "VM console (the layout's keys)": (s.named_copy(key_target, "VirtualBoxVM.exe"),
                                               ["{file}", "hook"], "key target"),
        }.items():
            path = os.path.join(s.tmp, f"{title}.txt")
            targets.append((name, program, [a.format(file=path) for a in args], title, path))
        times = {t[0]: [] for t in targets}
        reads = {t[0]: [] for t in targets}
        # Both targets stay open; each round gives one of them the focus.
        for i in range(count * 2):
            name, program, args, title, path = targets[i % 2]
            p = s.start_target(program, args, title)
            wait_for(lambda: os.path.exists(path), timeout=30)
            time.sleep(0.3)
            want = read_text(path) + CODE + "\r\n"
            before = s.logged_codes()
            t0 = time.monotonic()
            s.phone.sendall((CODE + "\n").encode())
            if not wait_for(lambda: read_text(path) == want, timeout=30, step=0.001):
                raise SystemExit(f"{name}: the code did not arrive: {read_text(path)!r}")
            times[name].append((time.monotonic() - t0) * 1000)
            wait_for(lambda: s.logged_codes() > before, timeout=30)
            m = re.search(r"read in (\d+) us", s.log().splitlines()[-1])
            if m:
                reads[name].append(int(m.group(1)))
            s.end_target(p, title)
        print(f"{count} codes of 13 digits per target, alternating, under Wine")
        for name in times:
            t, r = times[name], reads[name]
            print(f"{name:32s} in the window after p50 {statistics.median(t):6.1f} ms, "
                  f"p95 {pct(t, 95):6.1f} ms; program{' and layout' if 'VM' in name else ''} "
                  f"read p50 {statistics.median(r) if r else 0:.0f} us, p95 {pct(r, 95) if r else 0} us")
    finally:
        s.close()


if __name__ == "__main__":
    main()
