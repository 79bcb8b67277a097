"""An Xvfb of the caller's own, on a display number that Xvfb picks itself."""
import os
import subprocess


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
