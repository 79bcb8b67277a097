"""An Xvfb of the caller's own, on a display number that Xvfb picks itself, a
network namespace to run it in, and the small waits the window tests share."""
import os
import socket
import subprocess
import time


def start_xvfb(extra_env=None, prefix=()):
    """Returns (process, environment with DISPLAY set). -noreset keeps root window
    properties (such as Xft.dpi) when the last client disconnects. `prefix`
    starts it (an `nsenter`)."""
    r, w = os.pipe()
    proc = subprocess.Popen([*prefix, "Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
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


class NetworkNamespace:
    """A network namespace of the caller's own, set up by a shell command and
    held open by a process of its own; `enter` runs a program in it.

    An X server and its clients must share one: the display's path in
    /tmp/.X11-unix is shared by every namespace, and test X servers in other
    PID namespaces take the same display numbers, while its abstract socket is
    each namespace's own. A client whose namespace lacks its server's abstract
    socket may reach another namespace's server by the path."""

    def __init__(self, setup):
        self.holder = subprocess.Popen(["unshare", "-n", "sh", "-c", setup + " && echo ready && exec sleep infinity"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        # Making a namespace may wait for the kernel to clear away old ones.
        if self.holder.stdout.readline().strip() != "ready":
            self.close()
            raise RuntimeError(f"the network namespace was not set up: {setup}")
        self.enter = ["nsenter", f"--net=/proc/{self.holder.pid}/ns/net"]

    def close(self):
        self.holder.kill()
        self.holder.wait()
        self.holder.stdout.close()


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


def foreign_client_on_port(port):
    """A client socket of another program whose local end is `port` on the
    loopback, as the system may give any outgoing connection: the port is in
    use, but nothing listens on it. Returns both ends, for the caller to close."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    client = socket.socket()
    client.bind(("127.0.0.1", port))
    client.connect(server.getsockname())
    return server, client


def read_until_closed(sock, timeout=10):
    """Reads until the other side has closed the connection; a socket still
    open after `timeout` raises socket.timeout."""
    sock.settimeout(timeout)
    try:
        while sock.recv(4096):
            pass
    except ConnectionResetError:
        pass
    sock.close()
