#!/usr/bin/env python3
"""Codes that mix capitals and small letters, one after another into a native
GTK 3 window on the real GNOME Shell (headless, IBus running, layout "us"):
how many arrive exactly, and the receiver's own account of the pauses it makes
before each change of Shift for the input method. The Shell hands every key to
IBus and the window gets it with the modifiers of the moment IBus answers, so
the figure that matters is taken beside load: pin this and `stress-ng --cpu 4`
to the same two cores.

Usage (as root; it makes network and process namespaces of its own):
    gnome_burst_bench.py RECEIVER [ROUNDS]
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
import desktop_test as dt  # noqa: E402  (re-runs this program in its namespaces)

ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 10
CODES = ["ABCxyz-123", "aBcD-1", "Q1w2E3"]


def main():
    if not dt.RECEIVER or os.geteuid() != 0:
        sys.exit(__doc__)
    desktop = dt.Gnome("us")
    try:
        receiver = dt.listening(desktop)
        target = dt.Target(desktop, "native")
        codes = CODES * ROUNDS
        lines = dt.send_codes(receiver, codes)
        dt.wait_for(lambda: target.text().count("\n") >= len(codes), 60)
        got = target.text().splitlines()
        wrong = [(want, have) for want, have in zip(codes, got) if want != have]
        missing = max(0, len(codes) - len(got))
        print(f"exact: {len(codes) - len(wrong) - missing} of {len(codes)}"
              + (f"; wrong: {wrong[:5]}" if wrong else "") + (f"; missing: {missing}" if missing else ""))
        pauses = [re.search(r"(\d+) pauses? for the input method \((\d+) ms\)", line) for line in lines]
        found = [(int(m[1]), int(m[2])) for m in pauses if m]
        if found:
            print(f"pauses for the input method: {sum(n for n, _ in found)} in {len(found)} codes, "
                  f"{sum(ms for _, ms in found)} ms in all")
    finally:
        desktop.close()
        dt.end_the_rest()


if __name__ == "__main__":
    main()
