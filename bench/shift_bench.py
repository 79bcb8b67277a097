#!/usr/bin/env python3
"""A warehouse shift, compressed: phones one after another, each sending 50–200
codes of a shift's mix at a scanner's pace (20–40 codes a second) or as a
burst of 100 at once, into the focused window of one desktop. The mix: mostly
EAN-13, then marking codes (GS1 DataMatrix as its text fields: "01" + GTIN,
"21" + a 13-character mixed-case serial, "91"/"92" mixed-case tails; without
group separators, which text boxes drop), Cyrillic text from QR codes, URLs,
now and then an emoji or CJK. The layout is "us,ru" ("us" active) unless
LAYOUT says otherwise (on "us" one code in about sixteen, Cyrillic or an
emoji, brings characters it lacks).

Per path it prints: codes that arrived exactly, sustained codes/s over the
shift and codes/s of the bursts, the delay from a line's arrival at the
receiver to its text in the window (p50/p95/max), the receiver's memory,
descriptors and threads every 2,000 codes, and the map changes per 100 codes
as the receiver's log tells them (X11: codes that needed rounds of spare
keycodes; sway: keymaps sent; GNOME: waits for IBus's answers; GNOME and KDE:
pauses for the input method). Through the portal also the key presses a
second while typing, how the key events went (as the window confirmed them
or at the measured pace) with the waits per code and the longest, and
whether the window was still there.

Paths: x11 (Xvfb + openbox, xterm running `cat`), sway (headless, foot
running `cat`; the receiver under XWayland), gnome, kde (the real desktops
headless, a native GTK 3 window that reports what it takes, as GTK 3 does
with accessibility on, its default), gnome-silent and kde-silent (a GTK 3
window with accessibility off).

Usage (as root; it makes network and process namespaces of its own):
    shift_bench.py RECEIVER [CODES] [x11,sway,gnome,gnome-silent,kde,kde-silent,keymaps] [LAYOUT]
keymaps: what a new keymap costs the programs on sway (see run_keymaps).
"""
import os
import pwd
import random
import re
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import desktop_test as dt  # noqa: E402  (re-runs this program in its namespaces)
from shift_mix import mix  # noqa: E402

CODES = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
PATHS = (sys.argv[3] if len(sys.argv) > 3 else "x11,sway,gnome,kde").split(",")
LAYOUT = sys.argv[4] if len(sys.argv) > 4 else "us,ru"
USER = "receiver-test"
def phones(codes, seed=7):
    """(codes of one phone, codes per second, or 0 for a burst of 100 at once)."""
    r = random.Random(seed)
    at = 0
    while at < len(codes):
        if r.random() < 0.2:
            n, rate = 100, 0
        else:
            n, rate = r.randrange(50, 201), r.randrange(20, 41)
        yield codes[at:at + n], rate
        at += n


def quantile(xs, q):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(q * len(xs)))] if xs else float("nan")


class Arrivals:
    """Reads the target's file as it grows; the time each line was complete."""

    def __init__(self, path, enter):
        self.path, self.enter = path, enter.encode()
        self.times, self.lines = [], []
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        seen = b""
        while not self.stop:
            try:
                with open(self.path, "rb") as f:
                    data = f.read()
            except OSError:
                data = b""
            if len(data) > len(seen):
                now = time.monotonic()
                done = data.split(self.enter)[:-1]
                for line in done[len(self.lines):]:
                    self.lines.append(line.decode("utf-8", "replace"))
                    self.times.append(now)
                seen = data
            time.sleep(0.002)

    def wait(self, count, timeout):
        end = time.monotonic() + timeout
        while len(self.lines) < count and time.monotonic() < end:
            time.sleep(0.05)
        return len(self.lines) >= count


def footprint(pid):
    out = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(("VmRSS:", "Threads:")):
                    k, v = line.split(":", 1)
                    out[k] = int(v.split()[0])
        out["fds"] = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        pass
    return out


def code_lines(log_lines):
    return [l for l in log_lines() if re.search(r"code of \d+ bytes", l)]


def shift(name, receiver_pid, log_lines, target_file, enter):
    """Codes a desktop refuses (Cyrillic where the portal has "us" active, an
    emoji) arrive nowhere and are counted apart; every other code must arrive
    exactly, in order."""
    codes = mix(CODES)
    arrivals = Arrivals(target_file, enter)
    sent_at = []
    bursts = []
    samples = [(0, footprint(receiver_pid))]
    logged_before = len(code_lines(log_lines))
    began = time.monotonic()

    def told():
        """The log's line for each code sent so far, once it has them all."""
        end = time.monotonic() + 120 + len(sent_at)
        while time.monotonic() < end:
            lines = code_lines(log_lines)[logged_before:]
            if len(lines) >= len(sent_at):
                return lines
            time.sleep(0.05)
        return code_lines(log_lines)[logged_before:]

    for batch, rate in phones(codes):
        phone = socket.create_connection(("127.0.0.1", dt.PORT), timeout=30)
        phone.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        first = len(sent_at)
        if rate == 0:
            t = time.monotonic()
            phone.sendall("".join(c + "\n" for c in batch).encode())
            sent_at += [t] * len(batch)
            bursts.append((first, len(batch)))
        else:
            t0 = time.monotonic()
            for i, c in enumerate(batch):
                delay = t0 + i / rate - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                sent_at.append(time.monotonic())
                phone.sendall((c + "\n").encode())
        # The next phone connects once this one's codes are done with (the
        # receiver serves one phone at a time; a phone hangs up when done).
        lines = told()
        arrivals.wait(sum(1 for l in lines if ": typed in " in l), 60)
        phone.close()
        if len(sent_at) // 2000 > samples[-1][0] // 2000:
            samples.append((len(sent_at), footprint(receiver_pid)))
    lines = told()
    typed = [i for i, l in enumerate(lines) if ": typed in " in l]
    arrivals.wait(len(typed), 60)
    arrivals.stop = True
    got = arrivals.lines
    ended = max(arrivals.times) if arrivals.times else time.monotonic()
    exact = sum(1 for i, have in zip(typed, got) if codes[i] == have)
    wrong = next(((codes[i], have) for i, have in zip(typed, got) if codes[i] != have), None)
    delays = [(a - sent_at[i]) * 1000 for i, a in zip(typed, arrivals.times)]
    arrived_at = dict(zip(typed, arrivals.times))
    burst_rates = []
    for first, n in bursts:
        last = max((i for i in range(first, first + n) if i in arrived_at), default=None)
        if last is not None:
            burst_rates.append(sum(1 for i in range(first, first + n) if i in arrived_at) /
                               max(1e-3, arrived_at[last] - sent_at[first]))
    samples.append((len(codes), footprint(receiver_pid)))
    print(f"\n## {name}: {len(codes)} codes")
    print(f"exact: {exact} of {len(typed)} typed; {len(lines) - len(typed)} refused (not on the active "
          f"layout, or no way to type them there); {len(typed) - len(got)} typed but missing" +
          (f"; first wrong: {wrong}" if wrong else ""))
    print(f"sustained: {len(got) / (ended - began):.1f} codes/s over {ended - began:.0f} s; "
          f"bursts of 100: " + (f"median {statistics.median(burst_rates):.0f} codes/s, "
                                f"slowest {min(burst_rates):.0f}" if burst_rates else "none"))
    print(f"delay from arrival to text: p50 {quantile(delays, 0.5):.1f} ms, "
          f"p95 {quantile(delays, 0.95):.1f} ms, max {max(delays, default=float('nan')):.1f} ms")
    marking = [(a - sent_at[i]) for i, a in zip(typed, arrivals.times) if len(codes[i]) > 60]
    if marking:
        print(f"marking codes: {len(marking)}, each typed within p50 {quantile(marking, 0.5):.2f} s, "
              f"max {max(marking):.2f} s of its arrival")
    took = [int(m[1]) for l in lines for m in [re.search(r": typed in (\d+) ms", l)] if m]
    print(f"typing time in the log: p50 {quantile(took, 0.5)} ms, p95 {quantile(took, 0.95)} ms, "
          f"max {max(took, default=0)} ms")
    print(f"map changes: {map_changes(name, lines)}")
    if name.startswith(("gnome", "kde")):
        print(portal_keys(lines))
    for n, f in samples:
        print(f"  after {n} codes: resident {f.get('VmRSS', '?')} KiB, {f.get('fds', '?')} descriptors, "
              f"{f.get('Threads', '?')} threads")


def map_changes(name, lines):
    typed = [l for l in lines if ": typed in " in l]
    if not typed:
        return "no typed lines in the log"
    if name == "x11":
        n = sum(1 for l in typed if "rounds of spare keycodes" in l)
        return f"{100 * n / len(typed):.1f} codes in 100 needed spare keycodes"
    if name == "sway":
        n = sum(int(m[1]) for l in typed for m in [re.search(r"(\d+) keymaps?[,)]", l)] if m)
        waits = [int(m[1]) for l in typed for m in [re.search(r"(\d+) waits?\b", l)] if m]
        longest = [int(m[1]) for l in typed for m in [re.search(r"longest (\d+) ms", l)] if m]
        return (f"{100 * n / len(typed):.1f} keymaps per 100 codes; waits for the programs: "
                f"{sum(waits) / len(typed):.2f} a code, longest {max(longest, default=0)} ms")
    n = sum(int(m[1]) for l in typed for m in [re.search(r"(\d+) pauses? for the input method", l)] if m)
    out = f"{100 * n / len(typed):.1f} pauses for the input method per 100 codes"
    waits = [m for l in typed for m in [re.search(r"(\d+) waits? for IBus's answers \(longest (\d+) ms", l)] if m]
    if waits:
        out += (f"; {sum(int(m[1]) for m in waits) / len(typed):.1f} waits for IBus's answers per code "
                f"(at most {max(int(m[1]) for m in waits)}), the longest {max(int(m[2]) for m in waits)} ms")
    return out


def portal_keys(lines):
    """Presses a second while typing, and each way the key events went: the
    share of events, the waits per code and the longest wait."""
    typed = [l for l in lines if ": typed in " in l]
    ways = {}
    events = 0
    for l in typed:
        for n, how, waits, longest in re.findall(
                r"(\d+) key events (as the window took them|at the measured pace) "
                r"\((\d+) waits, longest ([\d.]+) ms\)", l):
            w = ways.setdefault(how, [0, [], 0.0])
            w[0] += int(n)
            w[1].append(int(waits))
            w[2] = max(w[2], float(longest))
            events += int(n)
    ms = sum(int(re.search(r"typed in (\d+) ms", l)[1]) for l in typed)
    out = f"typing: {events / 2 / max(ms / 1000, 1e-3):.0f} presses/s while typing"
    for how, (n, waits, longest) in ways.items():
        out += (f"; {100 * n / max(events, 1):.1f} % of key events {how}, waits per code "
                f"{sum(waits) / len(typed):.2f} (max {max(waits, default=0)}), "
                f"longest wait {longest:.1f} ms")
    return out


def as_user():
    try:
        pw = pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", USER],
                       check=True)
        pw = pwd.getpwnam(USER)
    return pw


class Sway(dt.Desktop):
    """A headless sway with XWayland, run as the tests' user (sway refuses
    root); the receiver's window is an X11 one."""

    NAME = "sway"

    def bus(self):
        pw = as_user()
        self.prefix = ["setpriv", f"--reuid={pw.pw_uid}", f"--regid={pw.pw_gid}", "--clear-groups"]
        for root, dirs, files in os.walk(self.dir):
            for n in [root] + [os.path.join(root, d) for d in dirs]:
                os.chown(n, pw.pw_uid, pw.pw_gid)
        os.chmod(self.dir, 0o755)
        return super().bus()

    def spawn(self, argv, env=None, log=None, stdout=None):
        return super().spawn(self.prefix + list(argv), env=env, log=log, stdout=stdout)

    def x(self, *argv):
        return super().x(*(self.prefix + list(argv)))

    def start(self):
        config = self.path("config")
        with open(config, "w") as f:
            f.write('output HEADLESS-1 resolution 1280x800\nxwayland enable\n'
                    f'input * xkb_layout "{self.layout}"\n')
        run = self.env["XDG_RUNTIME_DIR"]
        self.spawn(["sway", "-c", config], env=dict(self.env, WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                                                    WLR_LIBINPUT_NO_DEVICES="1"), log="sway.log")
        socket_name = dt.wait_for(lambda: next((n for n in os.listdir(run) if n.startswith("wayland-")
                                                and not n.endswith(".lock")), None), 60)
        self.ipc = os.path.join(run, dt.wait_for(lambda: next((n for n in os.listdir(run)
                                                               if n.startswith("sway-ipc.")), None), 60))
        self.env["WAYLAND_DISPLAY"] = os.path.join(run, socket_name)
        out = self.path("display")
        self.msg(f"exec 'echo $DISPLAY > {out}.part && mv {out}.part {out}'")
        dt.wait_for(lambda: os.path.exists(out), 30)
        with open(out) as f:
            self.env["DISPLAY"] = f.read().strip()

    def msg(self, command):
        return subprocess.run(self.prefix + ["swaymsg", "-s", self.ipc, command], capture_output=True)

    def consent(self):
        pass


def run_x11(receiver):
    sys.path.insert(0, HERE)
    from xterm_scene import XtermScene, run, window
    log = os.path.join(dt.tempfile.mkdtemp(prefix="shift-x11-"), "receiver.log")
    scene = XtermScene(receiver, log_path=log, window_manager=True)
    try:
        run(scene.env, "setxkbmap", "-layout", LAYOUT)
        scene.phone.close()
        scene.focus(window(scene.env, "scene-target"))
        shift("x11", scene.receiver.pid, lambda: dt.read_text(log).splitlines(), scene.out, "\r")
    finally:
        scene.close()


def run_sway(receiver):
    desktop = Sway(LAYOUT)
    try:
        r = dt.listening(desktop)
        out = desktop.path("typed")
        open(out, "w").close()
        os.chown(out, *(lambda p: (p.pw_uid, p.pw_gid))(as_user()))
        desktop.spawn(["foot", "--title=shift-target", "sh", "-c",
                       f"stty raw -echo && : > '{out}.ready' && exec cat > '{out}'"], log="foot.log")
        dt.wait_for(lambda: os.path.exists(out + ".ready"), 60)
        desktop.msg('[title="^shift-target$"] focus')
        time.sleep(1)
        shift("sway", r.proc.pid, r.log, out, "\r")
    finally:
        desktop.close()


def run_keymaps(receiver):
    """What a new keymap costs the programs of the seat: CODES codes, each with
    a character no keymap before it had (so each brings one), into a focused
    foot, GTK 3 and Qt 5 window, and into foot with an xterm open beside it
    (XWayland compiles every keymap of the seat and hands it to its X
    clients). Before each keymap the receiver waits until every program has
    read what went before, the last keymap and the keys behind it included:
    that wait is what the last keymap cost the slowest program. Run it under
    `taskset -c 0,1` beside `stress-ng --cpu 4` on the same cores for a loaded
    two-core machine."""
    desktop = Sway(LAYOUT)
    uid_gid = (lambda p: (p.pw_uid, p.pw_gid))(as_user())
    try:
        r = dt.listening(desktop)
        print(f"\n## keymaps: {CODES} codes a target, each bringing a keymap (layout {LAYOUT})")
        print("| target | codes exact | wait before a keymap: p50 | p95 | max | waits a code |")
        print("|---|---|---:|---:|---:|---:|")
        script = os.path.join(HERE, "..", "tests", "gui", "text_target.py")
        first = 0x4E00
        for name in ("foot", "GTK 3", "Qt 5", "foot + xterm"):
            out = desktop.path(name.replace(" ", "").replace("+", "-"))
            open(out, "w").close()
            os.chown(out, *uid_gid)
            title = "cost-" + os.path.basename(out)
            extra = []
            if name.startswith("foot"):
                procs = [desktop.spawn(["foot", f"--title={title}", "sh", "-c",
                                        f"stty raw -echo && : > '{out}.ready' && exec cat > '{out}'"])]
                enter = "\r"
            else:
                kind = "gtk" if name == "GTK 3" else "qt"
                procs = [desktop.spawn(["/usr/bin/python3", script, kind, out, title],
                                       env=dict(desktop.env, GDK_BACKEND="wayland",
                                                QT_QPA_PLATFORM="wayland"))]
                enter = "\n"
            if name.endswith("xterm"):
                extra = [desktop.spawn(["xterm", "-title", "cost-xterm", "-e", "cat"])]
                time.sleep(2)
            dt.wait_for(lambda: os.path.exists(out + ".ready"), 60)
            desktop.msg(f'[title="^{title}$"] focus')
            time.sleep(1)
            codes = [chr(first + i) + str(i) for i in range(CODES)]
            first += CODES
            # All at once, as a burst: each keymap follows the keys of the code
            # before it at once, while the programs still compile the last.
            before = len(code_lines(r.log))
            arrivals = Arrivals(out, enter)
            phone = socket.create_connection(("127.0.0.1", dt.PORT), timeout=30)
            phone.sendall("".join(c + "\n" for c in codes).encode())
            end = time.monotonic() + 120
            while len(code_lines(r.log)) < before + len(codes) and time.monotonic() < end:
                time.sleep(0.05)
            lines = code_lines(r.log)[before:]
            phone.close()
            arrivals.wait(len(codes), 60)
            arrivals.stop = True
            exact = sum(1 for c, got in zip(codes, arrivals.lines) if c == got)
            waits = [int(m[1]) if m else 0 for l in lines for m in [re.search(r"longest (\d+) ms", l)]]
            count = [int(m[1]) for l in lines for m in [re.search(r"(\d+) waits?\b", l)] if m]
            # The first code's wait is for the programs' start, not a keymap.
            w = waits[1:]
            print(f"| {name} | {exact} of {len(codes)} | {quantile(w, 0.5)} ms | {quantile(w, 0.95)} ms | "
                  f"{max(w, default=0)} ms | {sum(count) / max(1, len(count)):.1f} |")
            for p in procs + extra:
                p.terminate()
                p.wait(10)
    finally:
        desktop.close()


def run_real(receiver, cls, name, accessible=False):
    desktop = cls(LAYOUT)
    try:
        r = dt.listening(desktop)
        target = dt.Target(desktop, "native", accessible=accessible)
        shift(name, r.proc.pid, r.log, target.file, "\n")
        print("the window: " + ("still there" if target.proc.poll() is None else
                                f"gone (the desktop dropped it?):\n{desktop.log_tail('target-native.log', 5)}"))
    finally:
        desktop.close()


def main():
    if not dt.RECEIVER or os.geteuid() != 0:
        sys.exit(__doc__)
    print(f"shift_bench: {CODES} codes per path, layout {LAYOUT}; {os.cpu_count()} cores")
    for path in PATHS:
        try:
            if path == "x11":
                run_x11(dt.RECEIVER)
            elif path == "sway":
                run_sway(dt.RECEIVER)
            elif path == "keymaps":
                run_keymaps(dt.RECEIVER)
            elif path == "gnome":
                run_real(dt.RECEIVER, dt.Gnome, "gnome", accessible=True)
            elif path == "gnome-silent":
                run_real(dt.RECEIVER, dt.Gnome, "gnome-silent")
            elif path == "kde":
                run_real(dt.RECEIVER, dt.Kde, "kde", accessible=True)
            elif path == "kde-silent":
                run_real(dt.RECEIVER, dt.Kde, "kde-silent")
        except Exception as e:  # one desktop that does not start leaves the others' figures
            print(f"\n## {path}: did not run: {e}")
        dt.end_the_rest()


if __name__ == "__main__":
    main()
