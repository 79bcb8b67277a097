#!/usr/bin/env python3
"""EAN-13 codes from the phone to a remote session through a VNC viewer in a
window (TigerVNC's, which answers no ping and no marker) and, in the same run,
straight into a local xterm: from the line written to the receiver's socket
until the code and its Enter are in the file the target's `cat` writes.

Prints p50, p95 and max of each, and how many lines arrived wrong.

Usage: thin_client_bench.py RECEIVER [CODES]
"""
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from latency_bench import quantiles, timed  # noqa: E402
from xterm_scene import XtermScene, run, window  # noqa: E402

RECEIVER = sys.argv[1]
CODES = int(sys.argv[2]) if len(sys.argv) > 2 else 100


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    port = free_port()
    r, w = os.pipe()
    xvnc = subprocess.Popen(["Xvnc", "-displayfd", str(w), "-rfbport", str(port), "-localhost",
                             "-SecurityTypes", "None", "-geometry", "800x600", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        remote_env = dict(os.environ, DISPLAY=":" + f.readline().strip())
    remote_out = os.path.join(tempfile.mkdtemp(prefix="thin-bench-"), "typed.txt")
    open(remote_out, "wb").close()
    remote_xterm = subprocess.Popen(
        ["xterm", "-title", "remote-target", "-e", "sh", "-c", f"stty raw -echo; exec cat > {remote_out}"],
        env=remote_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run(remote_env, "xdotool", "windowfocus", "--sync", window(remote_env, "remote-target"))
    scene = None
    try:
        scene = XtermScene(RECEIVER, window_manager=True)
        local_out = scene.out
        viewer = scene.start(["xtigervncviewer", f"127.0.0.1::{port}"])
        vnc = [w for w in run(scene.env, "xdotool", "search", "--sync", "--class", "TigerVNC Viewer").split()]
        xterm = window(scene.env, "scene-target")

        def phone(line):
            scene.phone.sendall(line.encode())

        rows = []
        for name, target, out in (("xterm", xterm, local_out), ("TigerVNC viewer, in a window", vnc[-1], remote_out)):
            scene.focus(target)
            timed(phone, out, 5)  # warm up
            times = timed(phone, out, CODES)
            with open(out, "rb") as f:
                lines = f.read().split(b"\r")[:-1]
            wrong = sum(1 for line in lines if not re.fullmatch(rb"\d{13}", line))
            rows.append((name, times, wrong))
        for name, times, wrong in rows:
            p50, p95 = quantiles(times)
            print(f"{name:30s} {len(times)} codes: p50 {p50:6.2f} ms  p95 {p95:6.2f} ms  "
                  f"max {max(times):7.2f} ms  {wrong} lines wrong")
        viewer.kill()
    finally:
        if scene:
            scene.close()
        remote_xterm.kill()
        xvnc.kill()


if __name__ == "__main__":
    main()
