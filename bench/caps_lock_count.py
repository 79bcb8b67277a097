#!/usr/bin/env python3
"""Whether Caps Lock would spare changes of Shift on GNOME, where each change
waits for IBus's answers: the changes of level a code of the shift's mix
(shift_mix.py) needs on "us" with Shift alone, against Caps Lock switched on
for the code (Shift then types small letters) and back off after, which are
two changes more. Counted for the codes "us" types, and for the marking codes
among them; no desktop is needed.

Usage: caps_lock_count.py [CODES]
"""
import sys

from shift_mix import mix

SHIFTED = set('~!@#$%^&*()_+{}|:"<>?')


def changes(code, caps):
    """Presses and releases of Shift for `code`, held across each run."""
    n, held = 0, False
    for c in code:
        if c.isascii() and c.isalpha():
            need = c.isupper() != caps
        else:
            need = c in SHIFTED
        if need != held:
            n, held = n + 1, need
    return n + held


def main():
    codes = [c for c in mix(int(sys.argv[1]) if len(sys.argv) > 1 else 2000)
             if all(" " <= ch < "\x7f" for ch in c)]
    for name, group in (("all codes", codes), ("marking codes", [c for c in codes if len(c) > 60])):
        shift = [changes(c, False) for c in group]
        caps = [changes(c, True) + 2 for c in group]
        best = [min(s, k) for s, k in zip(shift, caps)]
        spared = sum(s > b for s, b in zip(shift, best))
        print(f"{name}: {len(group)}; changes with Shift alone {sum(shift)} "
              f"({sum(shift) / len(group):.1f} a code), with Caps Lock where it spares some "
              f"{sum(best)} ({sum(best) / len(group):.1f} a code, {100 * (1 - sum(best) / sum(shift)):.1f} % "
              f"fewer); {spared} codes spared any")


if __name__ == "__main__":
    main()
