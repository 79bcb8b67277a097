#!/usr/bin/env python3
"""Marking codes (GS1 DataMatrix text of 83 and 85 characters, mixed-case
serials and tails) and short mixed-case codes, one after another into a
native GTK 3 window on the real GNOME Shell (headless, IBus running, layout
"us"; or with ENGINE set, the IBus engine m17n:t:latn-post active): how many
arrive exactly, how long each took, and the receiver's own account of its
waits for IBus's answers before each change of Shift (the number per code and
the longest) and of its waits for the window (which reports what it took, as
GTK 3 does by default; with SILENT set it does not, and keys go at the
measured pace). With LINES set, every code's log line too. The Shell hands
every key to IBus and the window gets it with the modifiers of the moment
IBus answers, so the figure that matters is taken beside load too: pin this
and `stress-ng --cpu 4` to the same two cores, e.g.

    taskset -c 0,1 stress-ng --cpu 4 &
    taskset -c 0,1 gnome_burst_bench.py RECEIVER 3

Usage (as root; it makes network and process namespaces of its own):
    [ENGINE=1] [SILENT=1] [LINES=1] gnome_burst_bench.py RECEIVER [ROUNDS]
"""
import os
import re
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
import desktop_test as dt  # noqa: E402  (re-runs this program in its namespaces)

ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
CODES = dt.MARKING_CODES + ["A1-first", "QwErTy12345", "4006381333931"]
ENGINE = "ibus:m17n:t:latn-post"


def main():
    if not dt.RECEIVER or os.geteuid() != 0:
        sys.exit(__doc__)
    engine = bool(os.environ.get("ENGINE"))
    desktop = dt.Gnome("us," + ENGINE if engine else "us")
    try:
        receiver = dt.listening(desktop)
        target = dt.Target(desktop, "native", accessible=not os.environ.get("SILENT"))
        if engine:
            desktop.switch_to(ENGINE)
        codes = CODES * ROUNDS
        lines = dt.send_codes(receiver, codes)
        dt.wait_for(lambda: target.text().count("\n") >= len(codes), 60)
        got = target.text().splitlines()
        wrong = [(want, have) for want, have in zip(codes, got) if want != have]
        missing = max(0, len(codes) - len(got))
        print(f"{'engine ' + ENGINE if engine else 'layout us'}: exact {len(codes) - len(wrong) - missing} "
              f"of {len(codes)}" + (f"; wrong: {wrong[:5]}" if wrong else "")
              + (f"; missing: {missing}" if missing else ""))
        for code in CODES:
            mine = [l for c, l in zip(codes, lines) if c == code]
            took = [int(re.search(r"typed in (\d+) ms", l).group(1)) for l in mine if dt.typed(l)]
            waits = [re.search(r"(\d+) waits? for IBus's answers \(longest (\d+) ms", l) for l in mine]
            pauses = [re.search(r"(\d+) pauses? for the input method \((\d+) ms", l) for l in mine]
            window = [re.search(r"key events (?:as the window took them|at the measured pace) "
                                r"\((\d+) waits, longest ([\d.]+) ms", l) for l in mine]
            shown = code if len(code) < 20 else f"{code[:12]}… ({len(code)} chars)"
            out = f"  {shown}: typed in max {max(took, default=0)} ms, median {statistics.median(took or [0]):.0f} ms"
            out += f", {max(took, default=0) / len(code):.1f} ms a character at worst"
            if any(waits):
                out += (f"; waits for IBus per code: max {max(int(m[1]) for m in waits if m)}, "
                        f"longest wait {max(int(m[2]) for m in waits if m)} ms")
            if any(pauses):
                out += (f"; pauses (IBus unseen) per code: max {max(int(m[1]) for m in pauses if m)}, "
                        f"{max(int(m[2]) for m in pauses if m)} ms at most")
            if any(window):
                out += (f"; waits for the window or the pace per code: max {max(int(m[1]) for m in window if m)}, "
                        f"longest {max(float(m[2]) for m in window if m):.0f} ms")
            print(out)
        if os.environ.get("LINES"):
            print("\n".join(lines))
    finally:
        desktop.close()
        dt.end_the_rest()


if __name__ == "__main__":
    main()
