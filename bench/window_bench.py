#!/usr/bin/env python3
"""The window's cost, measured under Xvfb with public tools only:
- idle CPU and RSS of the receiver with its server waiting for a phone, with
  the OpenGL 3 renderer and with the OpenGL 2 one (Mesa told to offer only
  OpenGL 2.1), side by side with a bare GLFW + Dear ImGui window drawing
  nothing at 5 frames/s;
- time from the start of the process to its first drawn frame (median of
  runs), with each renderer, and the bare window's in the same run.

Usage: window_bench.py RECEIVER BARE_WINDOW [SECONDS]
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from xvfb import start_xvfb, stop_xvfb  # noqa: E402

RECEIVER, BARE = sys.argv[1:3]
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 20.0
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def rss_mib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def wait_window(env, name):
    for _ in range(200):
        out = subprocess.run(["xdotool", "search", "--name", f"^{name}$"], env=env,
                             capture_output=True, text=True).stdout.split()
        if out:
            return out[0]
        time.sleep(0.05)
    raise RuntimeError("no window " + name)


OLD_GL = {"MESA_GL_VERSION_OVERRIDE": "2.1"}


def idle(env, command, title, start_server, extra=None):
    p = subprocess.Popen([command], env=dict(env, **(extra or {})))
    try:
        win = wait_window(env, title)
        if start_server:
            subprocess.run(["xdotool", "mousemove", "--window", win, "200", "131", "click", "1"], env=env)
            subprocess.run(["xdotool", "mousemove", "900", "700"], env=env)
        time.sleep(2)  # settle
        c0, t0 = cpu_seconds(p.pid), time.monotonic()
        time.sleep(SECONDS)
        c1, t1 = cpu_seconds(p.pid), time.monotonic()
        return 100 * (c1 - c0) / (t1 - t0), rss_mib(p.pid)
    finally:
        p.terminate()
        p.wait()


def first_frame(env, command, runs=7, extra=None):
    times = []
    for _ in range(runs):
        t0 = time.monotonic()
        p = subprocess.Popen([command], env=dict(env, **(extra or {})))
        while True:
            px = subprocess.run(["import", "-window", "root", "-crop", "1x1+4+4", "-depth", "8", "rgb:-"],
                                env=env, capture_output=True).stdout
            if px == bytes((27, 27, 27)):
                times.append(time.monotonic() - t0)
                break
            if time.monotonic() - t0 > 10:
                raise RuntimeError("no first frame")
        p.terminate()
        p.wait()
        time.sleep(0.3)
    return times


def main():
    xvfb, env = start_xvfb()
    try:
        rows = [("receiver, server waiting, OpenGL 3 renderer", *idle(env, RECEIVER, "Велтар сервер", True)),
                ("receiver, server waiting, OpenGL 2 renderer",
                 *idle(env, RECEIVER, "Велтар сервер", True, OLD_GL)),
                ("bare GLFW + Dear ImGui window", *idle(env, BARE, "bare window", False))]
        print(f"idle over {SECONDS:.0f} s under Xvfb (llvmpipe)\n")
        print("| program | CPU % | RSS MiB |")
        print("|---|---:|---:|")
        for name, cpu, rss in rows:
            print(f"| {name} | {cpu:.2f} | {rss:.1f} |")
        print()
        medians = {}
        for name, command, extra in (("receiver, OpenGL 3 renderer", RECEIVER, None),
                                     ("receiver, OpenGL 2 renderer", RECEIVER, OLD_GL),
                                     ("bare window", BARE, None)):
            t = first_frame(env, command, extra=extra)
            medians[name] = statistics.median(t)
            print(f"start to first frame, {name}: median {1000 * statistics.median(t):.0f} ms "
                  f"(min {1000 * min(t):.0f}, max {1000 * max(t):.0f}, {len(t)} runs; "
                  "includes about 30 ms per screen probe)")
        ratio = medians["receiver, OpenGL 3 renderer"] / medians["bare window"]
        print(f"receiver / bare window, first frame: {ratio:.2f} (goal <= 1.3)")
    finally:
        stop_xvfb(xvfb)


if __name__ == "__main__":
    main()
