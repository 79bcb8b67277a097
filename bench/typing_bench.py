#!/usr/bin/env python3
"""Typing speed and exactness of the receiver's XTest sink on X11: characters
per second and characters lost or wrong for a 2,000-character mixed text (half
ASCII, half Cyrillic, some emoji), 2,000 ASCII characters and 2,000 characters
that re-bind the most (ASCII, Cyrillic, CJK, emoji and spaces), typed into a
GLFW window, xterm running `cat`, a GTK 3 text view, a Qt 5 text edit and a
Chromium textarea, on an idle machine and with the CPU saturated
(`stress-ng --cpu 4`). Prints the median speed and the total lost or wrong
over all runs.

Usage: typing_bench.py TYPE_TEXT CHAR_TARGET [RUNS] [idle|stress|both] [TEXT,...] [bare|openbox]
(TEXT: mixed, ASCII, rebinding; all three when left out. openbox: under that
window manager, each target given the focus through it, as a click would)
"""
import difflib
import statistics
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from xvfb import start_xvfb, stop_xvfb  # noqa: E402

TEXT_TARGET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui",
                           "text_target.py")


def make_text(n=2000, seed=7):
    rng = random.Random(seed)
    ascii_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-./ "
    cyrillic = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя"
    emoji = "😀🎉📦🚚✅"
    out = []
    for i in range(n):
        if i % 100 == 99:
            out.append(rng.choice(emoji))
        elif i % 2:
            out.append(rng.choice(cyrillic))
        else:
            out.append(rng.choice(ascii_chars))
    return "".join(out)


def make_rebinding(n=2000, seed=11):
    """What re-binds most: each character drawn from ASCII, Cyrillic, CJK, emoji
    or the space, so that hundreds of distinct characters are off the layout."""
    rng = random.Random(seed)
    pools = [lambda: chr(rng.randrange(0x21, 0x7F)), lambda: chr(rng.randrange(0x410, 0x450)),
             lambda: chr(rng.randrange(0x4E00, 0x59B8)), lambda: chr(rng.randrange(0x1F600, 0x1F650)),
             lambda: " "]
    return "".join(rng.choice(pools)() for _ in range(n))


def make_ascii(n=2000, seed=9):
    rng = random.Random(seed)
    chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-./:!?@#&*()+= "
    return "".join(rng.choice(chars) for _ in range(n))


def window(env, name, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        out = subprocess.run(["xdotool", "search", "--name", f"^{name}$"], env=env,
                             capture_output=True, text=True).stdout.split()
        if out:
            return out[0]
        time.sleep(0.05)
    raise RuntimeError(f"no window {name}")


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


WM = None


def focus(env, w):
    subprocess.run(["xdotool", "windowactivate" if WM else "windowfocus", "--sync", w], env=env,
                   check=True)


def run_case(env, target_file, target_window, command, text, enter):
    focus(env, target_window)
    return score(target_file, text, enter,
                 lambda: subprocess.run(command, env=env, check=True, timeout=600))


def score(target_file, text, enter, type_it):
    """Types with `type_it` and returns chars/s and how many characters were
    lost or wrong in what arrived."""
    start = read(target_file)
    t0 = time.monotonic()
    type_it()
    # The last moment the target's output grew, once it has been still for 2 s.
    last, last_change = "", time.monotonic()
    while time.monotonic() - last_change < 2.0:
        now = read(target_file)[len(start):]
        if now != last:
            last, last_change = now, time.monotonic()
        time.sleep(0.01)
    got = last[:-len(enter)] if last.endswith(enter) else last
    m = difflib.SequenceMatcher(None, text, got, autojunk=False)
    matched = sum(b.size for b in m.get_matching_blocks())
    wrong = (len(text) - matched) + (len(got) - matched)
    return len(text) / (last_change - t0), wrong


def wait_file(path, timeout=60):
    end = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > end:
            raise RuntimeError(f"{path} never appeared")
        time.sleep(0.05)


def main():
    global TYPE_TEXT, CHAR_TARGET, RUNS, LOADS, WM
    TYPE_TEXT, CHAR_TARGET = sys.argv[1:3]
    RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    LOADS = {"idle": ("idle",), "stress": ("stress-ng --cpu 4",)}.get(
        sys.argv[4] if len(sys.argv) > 4 else "both", ("idle", "stress-ng --cpu 4"))
    texts = [("mixed", make_text()), ("ASCII", make_ascii()), ("rebinding", make_rebinding())]
    if len(sys.argv) > 5 and sys.argv[5] != "all":
        texts = [t for t in texts if t[0] in sys.argv[5].split(",")]
    xvfb, env = start_xvfb({"LC_ALL": "C.UTF-8"})
    procs = []
    if len(sys.argv) > 6 and sys.argv[6] != "bare":
        WM = subprocess.Popen([sys.argv[6]], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(WM)
        time.sleep(1)
    try:
        with tempfile.TemporaryDirectory() as tmp:
            text_files = {}
            for name, text in texts:
                text_files[name] = os.path.join(tmp, name)
                with open(text_files[name], "w", encoding="utf-8") as f:
                    f.write(text)
            targets = []
            out = os.path.join(tmp, "glfw")
            procs.append(subprocess.Popen([CHAR_TARGET, out, "glfw-target"], env=env))
            targets.append(("GLFW", out, window(env, "glfw-target"), "\n"))
            out = os.path.join(tmp, "xterm")
            procs.append(subprocess.Popen(["xterm", "-u8", "-title", "xterm-target", "-e", "sh", "-c",
                                           f"stty raw -echo; exec cat > '{out}'"], env=env))
            targets.append(("xterm", out, window(env, "xterm-target"), "\r"))
            for kind in ("gtk", "qt", "chromium"):
                out = os.path.join(tmp, kind)
                procs.append(subprocess.Popen(["/usr/bin/python3", TEXT_TARGET, kind, out, kind + "-target"],
                                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                w = window(env, kind + "-target")
                focus(env, w)
                wait_file(out + ".ready")
                targets.append((kind.upper() if kind != "chromium" else "Chromium", out, w, "\n"))
            time.sleep(0.5)
            print(f"{RUNS} runs each, Xvfb{' with ' + sys.argv[6] if WM else ''}, 'us' map; speed is the median\n")
            print("| load | text | target | chars/s | lost or wrong (all runs) |")
            print("|---|---|---|---:|---:|")
            for load in LOADS:
                stress = None
                if load != "idle":
                    stress = subprocess.Popen(["stress-ng", "--cpu", "4"], stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
                    time.sleep(1)
                try:
                    for tname, tfile, twin, enter in targets:
                        for text_name, text in texts:
                            speeds, wrong = [], 0
                            for _ in range(RUNS):
                                cps, w = run_case(env, tfile, twin, [TYPE_TEXT, text_files[text_name]],
                                                  text, enter)
                                speeds.append(cps)
                                wrong += w
                            print(f"| {load} | {text_name} | {tname} | {statistics.median(speeds):.0f} | {wrong} |",
                                  flush=True)
                finally:
                    if stress:
                        stress.terminate()
                        stress.wait()
    finally:
        for p in procs:
            p.terminate()
            p.wait()
        stop_xvfb(xvfb)


if __name__ == "__main__":
    main()
