#!/usr/bin/env python3
"""Whether a desktop drops a program that falls behind on its keys, and after
how many: a native GTK 3 window on the real desktop (headless) is stopped
(SIGSTOP), CODES EAN-13 codes go to it through the receiver (each 28 key
events with its Enter), then it goes on (SIGCONT): is it still there, with
every code? Measured on GNOME Shell 43.9 (Mutter 43.8, libwayland 1.21):
5 and 12 codes (140 and 336 events) kept, 25 (700) and more dropped ("WL:
error in client communication" in the Shell's log, the window's "Lost
connection to Wayland compositor" once it goes on): the receiver's window of
unconfirmed key events (128) must stay well below that.

Usage (as root; it makes network and process namespaces of its own):
    stalled_window_bench.py RECEIVER CODES [gnome|kde]
"""
import os
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
import desktop_test as dt  # noqa: E402  (re-runs this program in its namespaces)


def main():
    if not dt.RECEIVER or os.geteuid() != 0 or len(sys.argv) < 3:
        sys.exit(__doc__)
    count = int(sys.argv[2])
    desktop = (dt.Kde if len(sys.argv) > 3 and sys.argv[3] == "kde" else dt.Gnome)("us")
    try:
        receiver = dt.listening(desktop)
        target = dt.Target(desktop, "native")
        codes = [str(4006381333931 + i) for i in range(count)]
        os.kill(target.proc.pid, signal.SIGSTOP)
        phone = socket.create_connection(("127.0.0.1", dt.PORT), timeout=30)
        began = time.monotonic()
        phone.sendall("".join(c + "\n" for c in codes).encode())
        lines = [receiver.next_line(r"code of \d+ bytes: ") for _ in codes]
        print(f"{desktop.NAME}: {count} codes ({count * 28} key events) typed into the stopped window "
              f"in {time.monotonic() - began:.1f} s; {sum(dt.typed(l) for l in lines)} typed")
        os.kill(target.proc.pid, signal.SIGCONT)
        expected = "".join(c + "\n" for c in codes)
        dt.wait_for(lambda: target.text() == expected or target.proc.poll() is not None, 30)
        print("the window: " + ("still there" if target.proc.poll() is None else "dropped") +
              f"; {target.text().count(chr(10))} of {count} codes in it, "
              + ("exact" if target.text() == expected else "not exact"))
        phone.close()
    finally:
        desktop.close()
        dt.end_the_rest()


if __name__ == "__main__":
    main()
