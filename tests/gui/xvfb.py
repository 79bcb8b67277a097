"""An Xvfb of the caller's own, on a display number that Xvfb picks itself, and
the small waits the window tests share."""
import os
import socket
import subprocess
import time


def start_xvfb(extra_env=None):
    """Returns (process, environment with DISPLAY set). -noreset keeps root window
    properties (such as Xft.dpi) when the last client disconnects."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(w,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        proc.wait()
        raise RuntimeError("Xvfb did not start")
    return proc, dict(os.environ, DISPLAY=":" + number, **(extra_env or {}))


def stop_xvfb(proc):
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def wait_for(check, timeout=10.0, step=0.05):
    """Polls `check` until it returns something true or `timeout` passes."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(step)
    return check()


def port_accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8")
    except (OSError, UnicodeDecodeError):
        return ""
