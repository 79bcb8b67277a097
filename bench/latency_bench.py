#!/usr/bin/env python3
"""How long a 13-digit code takes from the phone to the window, against the
floor of this X server and xterm: from the line written to its socket (or, for
an injector, to its standard input) until the code and its Enter are in the
file xterm's `cat` writes. Two floors, each sending the same XTest presses with
one XFlush, no focus check and no acknowledgement:
- the bare injector (`x11_tool inject`), which sends a repeated digit within
  the same server millisecond: GLFW programs drop such a press, so it is not a
  correct typist;
- the typist (`x11_tool typist`), which keeps the one rule a correct typist
  must: a key pressed again waits for the server's next millisecond (an XTest
  delay of 1 ms, as the receiver's).

Prints p50 and p95 of each, the receiver's p95 as a ratio to each floor's (to
the typist's: what the receiver's own checks cost), the receiver's own account
of its part (the log's "typed in N ms", from the line read to its last key),
and where that goes, part by part (`check_parts`, in the same scene: the focus
and the trial grab, the desktop's screen-lock services and logind, the keys
with their 1-ms waits, the check before Enter, Enter), once with the buses
this process has and once with a bus of its own as the session's and the
system's (nothing on it keeps a lock screen, no logind: each question costs a
round trip to the bus and its "no such service").

Usage: latency_bench.py RECEIVER X11_TOOL [CODES] [bare|openbox] [CHECK_PARTS]
(openbox: under a window manager, which every change of the keyboard map
would make re-read the map and grab its keys again. CHECK_PARTS: its path, by
default beside RECEIVER in the build's bench/.)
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


def parts(check_parts, env, codes):
    """check_parts' lines: {part: (p50, p95)}, and the waits per code."""
    out = subprocess.run([check_parts, str(codes)], env=env, capture_output=True, text=True,
                         timeout=120)
    if out.returncode != 0:
        raise RuntimeError(f"check_parts failed: {out.stderr.strip()}")
    if out.stderr.strip():
        print("  check_parts: " + out.stderr.strip().replace("\n", "\n  check_parts: "))
    found = {}
    for line in out.stdout.splitlines():
        name, *values = line.split()
        found[name] = tuple(float(v) for v in values) if values != ["none"] else None
    return found


def print_parts(found, title):
    names = {
        "focus": "focus and trial grab (alone)",
        "round_trip": "an X round trip (alone)",
        "screen_lock": "screen-lock services + logind (alone)",
        "check": "the code's check",
        "keys": "the code's keys",
        "enter_check": "the check before Enter",
        "enter": "Enter",
        "code": "the whole code",
    }
    print(f"  where the receiver's time goes, {title}:")
    for key, label in names.items():
        if key not in found:
            continue
        if found[key] is None:
            print(f"    {label:40s} none (no bus)")
        else:
            print(f"    {label:40s} p50 {found[key][0]:6.3f} ms  p95 {found[key][1]:6.3f} ms")
    if "waits" in found:
        print(f"    1-ms waits for repeated keys per code    {found['waits'][0]:.2f}")
    print(f"    codes refused or cut short               {int(found['refused'][0])}")


def own_bus(env):
    """A dbus-daemon of its own, as the session's and the system's bus:
    (process, env with its address). Nothing on it keeps a lock screen, and no
    logind: each question gets the bus's "no such service"."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    return bus, dict(env, DBUS_SESSION_BUS_ADDRESS=address, DBUS_SYSTEM_BUS_ADDRESS=address)


def main():
    RECEIVER, X11_TOOL = sys.argv[1:3]
    CODES = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    WM = len(sys.argv) > 4 and sys.argv[4] == "openbox"
    CHECK_PARTS = sys.argv[5] if len(sys.argv) > 5 else os.path.join(
        os.path.dirname(os.path.abspath(RECEIVER)), "bench", "check_parts")
    log = os.path.join(tempfile.mkdtemp(prefix="latency-bench-"), "receiver.log")
    scene = XtermScene(RECEIVER, log_path=log, window_manager=WM)
    bus = None
    try:
        injectors = {
            way: scene.start([X11_TOOL, way, "-"], stdin=subprocess.PIPE, text=True)
            for way in ("inject", "typist")
        }

        def injector(way):
            def send(line):
                injectors[way].stdin.write(line)
                injectors[way].stdin.flush()
            return send

        def phone(line):
            scene.phone.sendall(line.encode())

        # Warm all up, then take turns so that drift hits all alike.
        senders = {"receiver": phone, "inject": injector("inject"), "typist": injector("typist")}
        times = {name: [] for name in senders}
        for send in senders.values():
            timed(send, scene.out, 10)
        for _ in range(max(1, CODES // 10)):
            for name, send in senders.items():
                times[name] += timed(send, scene.out, 10)
        wrong = sum(1 for line in scene.typed_lines() if not re.fullmatch(rb"\d{13}", line))
        scene.phone.close()
        time.sleep(0.5)
        with open(log, encoding="utf-8", errors="replace") as f:
            own = [int(m) for m in re.findall(r"typed in (\d+) ms", f.read())]

        p50, p95 = quantiles(times["receiver"])
        b50, b95 = quantiles(times["inject"])
        t50, t95 = quantiles(times["typist"])
        where = "Xvfb under openbox" if WM else "bare Xvfb"
        print(f"{len(times['receiver'])} codes of 13 digits + Enter into xterm, {where}; "
              f"{wrong} lines wrong")
        print(f"  receiver (phone socket -> text)          p50 {p50:5.2f} ms  p95 {p95:5.2f} ms")
        print(f"  typist: repeats in the next ms (stdin)   p50 {t50:5.2f} ms  p95 {t95:5.2f} ms")
        print(f"  bare injector: repeats in the same ms    p50 {b50:5.2f} ms  p95 {b95:5.2f} ms")
        print(f"  ratio of p95 to the typist's: {p95 / t95:.2f} (what the receiver's own checks "
              f"cost; goal <= 1.5); to the bare injector's: {p95 / b95:.2f}")
        if own:
            print(f"  the receiver's log, line read -> last key: median {statistics.median(own)} ms, "
                  f"max {max(own)} ms (whole milliseconds)")
        if os.path.exists(CHECK_PARTS):
            print_parts(parts(CHECK_PARTS, scene.env, CODES), "with this process's buses")
            bus, env = own_bus(scene.env)
            print_parts(parts(CHECK_PARTS, env, CODES),
                        "on a bus of its own as session and system bus (no lock service, no logind)")
    finally:
        if bus:
            bus.terminate()
            bus.wait()
        scene.close()


if __name__ == "__main__":
    main()
