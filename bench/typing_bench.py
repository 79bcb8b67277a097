#!/usr/bin/env python3
"""Typing speed and exactness on X11, side by side in one run: the receiver's
XTest sink against `xdotool type --delay 0` and `xdotool type` at its default
delay, each typing the same 2,000-character mixed text (half ASCII, half
Cyrillic, some emoji) into a GLFW window and into xterm running `cat`.

Usage: typing_bench.py TYPE_TEXT CHAR_TARGET
"""
import difflib
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from xvfb import start_xvfb, stop_xvfb  # noqa: E402

TYPE_TEXT, CHAR_TARGET = sys.argv[1:3]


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


def window(env, name, timeout=10):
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


def run_case(env, target_file, target_window, command, text, enter):
    open(target_file, "w").close()
    subprocess.run(["xdotool", "windowfocus", "--sync", target_window], env=env, check=True)
    t0 = time.monotonic()
    subprocess.run(command, env=env, check=True, timeout=600)
    # The last moment the target's output grew, once it has been still for 2 s.
    last, last_change = "", time.monotonic()
    while time.monotonic() - last_change < 2.0:
        now = read(target_file)
        if now != last:
            last, last_change = now, time.monotonic()
        time.sleep(0.01)
    got = last[:-len(enter)] if last.endswith(enter) else last
    m = difflib.SequenceMatcher(None, text, got, autojunk=False)
    matched = sum(b.size for b in m.get_matching_blocks())
    wrong = (len(text) - matched) + (len(got) - matched)
    return len(text) / (last_change - t0), wrong


def main():
    text = make_text()
    xvfb, env = start_xvfb({"LC_ALL": "C.UTF-8"})
    procs = []
    try:
        with tempfile.TemporaryDirectory() as tmp:
            text_file = os.path.join(tmp, "text")
            with open(text_file, "w", encoding="utf-8") as f:
                f.write(text)
            targets = []
            glfw_out = os.path.join(tmp, "glfw")
            procs.append(subprocess.Popen([CHAR_TARGET, glfw_out, "glfw-target"], env=env))
            targets.append(("GLFW window", glfw_out, window(env, "glfw-target"), "\n"))
            xterm_out = os.path.join(tmp, "xterm")
            procs.append(subprocess.Popen(["xterm", "-u8", "-title", "xterm-target", "-e", "sh", "-c",
                                           f"stty raw -echo; exec cat > '{xterm_out}'"], env=env))
            targets.append(("xterm + cat", xterm_out, window(env, "xterm-target"), "\r"))
            time.sleep(0.5)
            methods = [
                ("receiver (XTest sink)", [TYPE_TEXT, text_file]),
                ("xdotool type --delay 0", ["xdotool", "type", "--delay", "0", "--file", text_file]),
                ("xdotool type (default 12 ms)", ["xdotool", "type", "--file", text_file]),
            ]
            print(f"{len(text)} characters ({sum(c.isascii() for c in text)} ASCII), Xvfb, 'us' map\n")
            print("| method | target | chars/s | lost or wrong |")
            print("|---|---|---:|---:|")
            for name, command in methods:
                for tname, tfile, twin, enter in targets:
                    cps, wrong = run_case(env, tfile, twin, command, text, enter)
                    print(f"| {name} | {tname} | {cps:.0f} | {wrong} |", flush=True)
    finally:
        for p in procs:
            p.terminate()
            p.wait()
        stop_xvfb(xvfb)


if __name__ == "__main__":
    main()
