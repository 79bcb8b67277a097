#!/usr/bin/env python3
"""The receiver's network side on networks of the test's own: network namespaces
with veth pairs, a held-open tun device and bridges, none with a way out.

- The address the window would show, on the networks shops have: a LAN with and
  without a gateway, a VPN tunnel holding the default route beside the LAN, a
  container bridge beside it, only a tunnel, nothing.
- A phone that vanishes without closing its connection (its link gone, no FIN
  or RST) does not lock out the next phone; a live phone that stays silent
  keeps its connection, and so does one whose Wi-Fi sleeps (probes answered
  late, or lost for a few seconds).
- The address label follows a change of network.

Usage: netns_test.py [--native=NET_TOOL] [--wine=NET_TOOL_EXE] [unittest arguments]
As root. --native runs the Linux build, --wine the Windows build under Wine
(with a Wine prefix of the test's own, WINE_NETNS_PREFIX, made if missing).
"""
import os
import queue
import subprocess
import sys
import threading
import time
import unittest


def option(name):
    return next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith(f"--{name}=")), None)


TOOL = option("native")
WINE_TOOL = option("wine")
UNITTEST_ARGS = [a for a in sys.argv[1:] if not a.startswith(("--native=", "--wine="))]
PORT = 38300
RECEIVER_IP = "192.168.50.10"

# Holds a tun device open (so that it has a carrier) until its input ends.
HOLD_TUN = r"""
import fcntl, os, struct, sys
fd = os.open("/dev/net/tun", os.O_RDWR)
fcntl.ioctl(fd, 0x400454ca, struct.pack("16sH", sys.argv[1].encode(), 0x0001 | 0x1000))
print("held", flush=True)
sys.stdin.read()
"""

# The air between the receiver and a phone whose Wi-Fi is in power save: two
# tun devices, each packet held LOW to HIGH seconds on its way (so a probe is
# answered late, in order), and after "drop S" on its input every packet lost
# for S seconds. The kernel here has no netem.
AIR = r"""
import collections, fcntl, os, random, struct, sys, threading, time

def tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, 0x400454ca, struct.pack("16sH", name.encode(), 0x0001 | 0x1000))
    return fd

near, far = tun(sys.argv[1]), tun(sys.argv[2])
low, high = float(sys.argv[3]), float(sys.argv[4])
drop_until = [0.0]

def direction(src, dst):
    queue = collections.deque()
    ready = threading.Condition()

    def read():
        last = 0.0
        while True:
            packet = os.read(src, 65536)
            now = time.monotonic()
            if now < drop_until[0]:
                continue
            last = max(last, now + random.uniform(low, high))
            with ready:
                queue.append((last, packet))
                ready.notify()

    def write():
        while True:
            with ready:
                while not queue:
                    ready.wait()
                due, packet = queue.popleft()
            time.sleep(max(0.0, due - time.monotonic()))
            try:
                os.write(dst, packet)
            except OSError:
                pass  # the other side is not up yet: lost, as in the air

    threading.Thread(target=read, daemon=True).start()
    threading.Thread(target=write, daemon=True).start()

direction(near, far)
direction(far, near)
print("ready", flush=True)
for line in sys.stdin:
    words = line.split()
    if words and words[0] == "drop":
        drop_until[0] = time.monotonic() + float(words[1])
        print("dropping", flush=True)
"""

# A phone: connects, then sends each line of its input.
PHONE = r"""
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=30)
print("connected", flush=True)
for line in sys.stdin:
    s.sendall(line.encode())
"""


def ip(*args):
    r = subprocess.run(["ip", *args], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"ip {' '.join(args)}: {r.stderr.strip()}")


class Net:
    """Namespaces and helper processes of one test, all ended by close()."""

    def __init__(self):
        self.namespaces = []
        self.procs = []

    def ns(self, role):
        name = f"vr{os.getpid()}-{role}"
        ip("netns", "add", name)
        self.namespaces.append(name)
        ip("-n", name, "link", "set", "lo", "up")
        return name

    def spawn(self, ns, *argv, env=None):
        p = subprocess.Popen(["ip", "netns", "exec", ns, *argv], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             bufsize=1, env=env)
        self.procs.append(p)
        return p

    def veth(self, ns_a, name_a, ns_b, name_b, mac_b=None):
        ip("-n", ns_a, "link", "add", "name", name_a, "type", "veth", "peer", "name", name_b,
           "netns", ns_b)
        if mac_b:
            ip("-n", ns_b, "link", "set", name_b, "address", mac_b)
        ip("-n", ns_a, "link", "set", name_a, "up")
        ip("-n", ns_b, "link", "set", name_b, "up")

    def hold_tun(self, ns, name, address, default_route):
        p = self.spawn(ns, "python3", "-c", HOLD_TUN, name)
        assert p.stdout.readline().strip() == "held"
        ip("-n", ns, "addr", "add", address, "dev", name)
        ip("-n", ns, "link", "set", name, "up")
        if default_route:
            ip("-n", ns, "route", "add", "default", "dev", name)

    def kill(self, p):
        if p.poll() is None:
            p.kill()
        p.wait()

    def close(self):
        for p in reversed(self.procs):
            if p.stdin:
                try:
                    p.stdin.close()
                except OSError:
                    pass
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.kill(p)
            if p.stdout:
                p.stdout.close()
        for name in reversed(self.namespaces):
            subprocess.run(["ip", "netns", "del", name], capture_output=True)


def lan(net, receiver, gateway):
    """The receiver's LAN: a veth to a peer namespace, 192.168.50.10/24."""
    peer = net.ns("lanpeer")
    net.veth(receiver, "eth0", peer, "p0")
    ip("-n", receiver, "addr", "add", RECEIVER_IP + "/24", "dev", "eth0")
    ip("-n", peer, "addr", "add", "192.168.50.1/24", "dev", "p0")
    if gateway:
        ip("-n", receiver, "route", "add", "default", "via", "192.168.50.1")


def container_bridge(net, receiver):
    """docker0, 172.17.0.1/16, with one container's veth in it (so it is up)."""
    container = net.ns("container")
    ip("-n", receiver, "link", "add", "name", "docker0", "type", "bridge")
    ip("-n", receiver, "addr", "add", "172.17.0.1/16", "dev", "docker0")
    ip("-n", receiver, "link", "set", "docker0", "up")
    net.veth(receiver, "vethc0", container, "eth0")
    ip("-n", receiver, "link", "set", "vethc0", "master", "docker0")


# (name, how the network is built, the address the phone needs)
NETWORKS = [
    ("lan with a gateway", lambda net, r: lan(net, r, True), RECEIVER_IP),
    ("lan without a gateway", lambda net, r: lan(net, r, False), RECEIVER_IP),
    ("tunnel holds the default route beside the lan",
     lambda net, r: (lan(net, r, False), net.hold_tun(r, "tun0", "10.8.0.2/24", True)), RECEIVER_IP),
    ("container bridge beside a lan without a gateway",
     lambda net, r: (container_bridge(net, r), lan(net, r, False)), RECEIVER_IP),
    ("only a tunnel", lambda net, r: net.hold_tun(r, "tun0", "10.8.0.2/24", True), "10.8.0.2"),
    ("nothing at all", lambda net, r: None, "?.?.?.?"),
]


def needs_root(test):
    return unittest.skipUnless(os.geteuid() == 0, "network namespaces need root")(test)


def wine_env():
    """A Wine prefix of these tests' own: each namespace needs a Wine server of
    its own (Wine's network driver lists the adapters of its server's
    namespace), and the other Windows tests keep theirs."""
    prefix = os.environ.get("WINE_NETNS_PREFIX") or os.path.join(
        os.path.dirname(os.path.abspath(WINE_TOOL)), "wine-netns-prefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    return env


# Runs the tool in a namespace, then ends the Wine server it started there.
WINE_IN_NAMESPACE = 'wine "$0" "$@"; s=$?; wineserver -k; exit $s'


class Tool:
    """The receiver's network side as one build runs it."""

    def __init__(self, native):
        self.native = native
        self.env = None if native else wine_env()

    def argv(self, *args):
        if self.native:
            return [TOOL, *args]
        return ["sh", "-c", WINE_IN_NAMESPACE, WINE_TOOL, *args]


class ShownAddress:
    def run_tool(self, receiver, *argv):
        r = subprocess.run(["ip", "netns", "exec", receiver, *self.tool.argv(*argv)],
                           capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL,
                           env=self.tool.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.split()

    def test_reachable_address_on_each_network(self):
        for name, build, expected in NETWORKS:
            with self.subTest(network=name):
                net = Net()
                try:
                    receiver = net.ns("receiver")
                    build(net, receiver)
                    shown = self.run_tool(receiver, "address")
                    print(f"  {self.WHERE}, {name}: {' '.join(shown)}", file=sys.stderr)
                    self.assertEqual(shown[0], expected)
                finally:
                    net.close()


class FollowedAddress:
    """The window's address label while the network changes under it: a laptop
    unplugged from its cable onto another Wi-Fi, then a new lease there."""

    def test_the_label_follows_a_network_change(self):
        net = Net()
        try:
            receiver = net.ns("receiver")
            lan(net, receiver, gateway=True)
            watcher = Lines(net.spawn(receiver, *self.tool.argv("watch"), env=self.tool.env))
            watcher.expect("address " + RECEIVER_IP)
            wifi = net.ns("wifi")
            # The new network first, then the cable goes, as a laptop roams.
            changed = time.monotonic()
            net.veth(receiver, "wlan0", wifi, "ap0")
            ip("-n", receiver, "addr", "add", "10.20.30.40/24", "dev", "wlan0")
            ip("-n", receiver, "link", "del", "eth0")
            ip("-n", receiver, "route", "add", "default", "via", "10.20.30.1")
            shown = watcher.expect("address 10.20.30.40") - changed
            # A new lease on the same Wi-Fi.
            changed = time.monotonic()
            ip("-n", receiver, "addr", "del", "10.20.30.40/24", "dev", "wlan0")
            ip("-n", receiver, "addr", "add", "10.20.30.41/24", "dev", "wlan0")
            ip("-n", receiver, "route", "add", "default", "via", "10.20.30.1")
            renewed = watcher.expect("address 10.20.30.41") - changed
            print(f"  {self.WHERE}: the label showed the new Wi-Fi's address {shown:.2f} s after "
                  f"the change, a new lease's {renewed:.2f} s after", file=sys.stderr)
        finally:
            net.close()


class Lines:
    """A helper process's output lines, read as they come."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\r\n"))

    def expect(self, prefix, timeout=60):
        """When the first line starting with `prefix` came (lines before it are
        passed over)."""
        until = time.monotonic() + timeout
        while True:
            left = until - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no line starting with {prefix!r} within {timeout} s")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line.startswith(prefix):
                return time.monotonic()


class Receiver(Lines):
    """The tool's server in the receiver's namespace; collects what it typed."""

    def __init__(self, net, ns, tool):
        super().__init__(net.spawn(ns, *tool.argv("serve", str(PORT)), env=tool.env))
        self.expect("listening")


class VanishedPhone:
    def setUp(self):
        self.net = Net()
        self.receiver = self.net.ns("receiver")
        # The shop's Wi-Fi: a bridge the phones' links join.
        ip("-n", self.receiver, "link", "add", "name", "br0", "type", "bridge")
        ip("-n", self.receiver, "addr", "add", RECEIVER_IP + "/24", "dev", "br0")
        ip("-n", self.receiver, "link", "set", "br0", "up")
        self.server = Receiver(self.net, self.receiver, self.tool)
        self.links = 0

    def tearDown(self):
        self.net.close()

    def phone(self, address, mac):
        """A phone in a namespace of its own, joined to the bridge, connected."""
        self.links += 1
        ns = self.net.ns(f"phone{self.links}")
        link = f"wifi{self.links}"
        self.net.veth(self.receiver, link, ns, "wlan0", mac_b=mac)
        ip("-n", self.receiver, "link", "set", link, "master", "br0")
        ip("-n", ns, "addr", "add", address + "/24", "dev", "wlan0")
        p = self.net.spawn(ns, "python3", "-c", PHONE, RECEIVER_IP, str(PORT))
        self.assertEqual(p.stdout.readline().strip(), "connected")
        return ns, link, p

    def send(self, phone, code):
        phone[2].stdin.write(code + "\n")
        phone[2].stdin.flush()

    def vanish(self, phone):
        """The phone's link goes down first, so nothing it says on the way out
        arrives; then the link itself is gone. Its socket may linger in its own
        namespace, retrying a FIN nobody hears."""
        ns, link, p = phone
        ip("-n", ns, "link", "set", "wlan0", "down")
        self.net.kill(p)
        ip("-n", self.receiver, "link", "del", link)
        return time.monotonic()

    def test_the_next_phone_gets_in_after_one_vanished(self):
        first = self.phone("192.168.50.20", "02:00:00:00:00:20")
        self.send(first, "CODE-1")
        self.server.expect("typed CODE-1")
        gone = self.vanish(first)
        # Another phone: only the probes can tell that the first one is gone.
        other = self.phone("192.168.50.21", "02:00:00:00:00:21")
        self.send(other, "CODE-2")
        typed = self.server.expect("typed CODE-2")
        print(f"  {self.WHERE}: another phone's code typed {typed - gone:.1f} s after the first "
              "vanished", file=sys.stderr)
        # The same phone back on the Wi-Fi with its old address.
        gone = self.vanish(other)
        again = self.phone("192.168.50.21", "02:00:00:00:00:21")
        self.send(again, "CODE-3")
        typed = self.server.expect("typed CODE-3")
        print(f"  {self.WHERE}: the same phone's code typed {typed - gone:.1f} s after it vanished",
              file=sys.stderr)

    def test_a_silent_phone_keeps_its_connection(self):
        phone = self.phone("192.168.50.20", "02:00:00:00:00:20")
        self.send(phone, "BEFORE")
        self.server.expect("typed BEFORE")
        time.sleep(20)  # far past the time a vanished phone is given up after
        self.send(phone, "AFTER")
        self.server.expect("typed AFTER")


class SleepingPhone:
    """A live phone whose Wi-Fi sleeps: it answers the keep-alive probes late,
    or not at all for a few seconds. It keeps its connection, and its next
    code is typed."""
    AIR_RECEIVER, AIR_PHONE = "192.168.60.10", "192.168.60.20"

    def setUp(self):
        self.net = Net()
        self.receiver = self.net.ns("receiver")
        self.phone_ns = self.net.ns("phone")
        self.server = Receiver(self.net, self.receiver, self.tool)

    def tearDown(self):
        self.net.close()

    def air(self, low, high):
        air = self.net.spawn(self.receiver, "python3", "-c", AIR, "rx0", "ph0", str(low), str(high))
        self.assertEqual(air.stdout.readline().strip(), "ready")
        ip("-n", self.receiver, "link", "set", "ph0", "netns", self.phone_ns)
        ip("-n", self.receiver, "addr", "add", self.AIR_RECEIVER, "peer", self.AIR_PHONE, "dev",
           "rx0")
        ip("-n", self.receiver, "link", "set", "rx0", "up")
        ip("-n", self.phone_ns, "addr", "add", self.AIR_PHONE, "peer", self.AIR_RECEIVER, "dev",
           "ph0")
        ip("-n", self.phone_ns, "link", "set", "ph0", "up")
        return air

    def phone(self):
        p = self.net.spawn(self.phone_ns, "python3", "-c", PHONE, self.AIR_RECEIVER, str(PORT))
        self.assertEqual(p.stdout.readline().strip(), "connected")
        return p

    @staticmethod
    def say(p, line):
        p.stdin.write(line + "\n")
        p.stdin.flush()

    def test_a_phone_that_answers_late_keeps_its_connection(self):
        self.air(0.5, 1.0)  # each probe answered 1 to 2 s after it went
        phone = self.phone()
        self.say(phone, "BEFORE")
        self.server.expect("typed BEFORE")
        time.sleep(20)  # far past the time a vanished phone is given up after
        self.say(phone, "AFTER")
        self.server.expect("typed AFTER")

    def test_a_phone_out_of_reach_for_3_s_keeps_its_connection(self):
        air = self.air(0, 0)
        phone = self.phone()
        self.say(phone, "BEFORE")
        self.server.expect("typed BEFORE")
        time.sleep(5)  # the probes have begun
        self.say(air, "drop 3")
        self.assertEqual(air.stdout.readline().strip(), "dropping")
        time.sleep(15)
        self.say(phone, "AFTER")
        self.server.expect("typed AFTER")


def on(where, native, *mixins):
    """The test classes for one build, skipped where it was not given."""
    given = TOOL if native else WINE_TOOL
    out = []
    for mixin in mixins:
        cls = type(f"{mixin.__name__}{where.title()}", (mixin, unittest.TestCase), {"WHERE": where})
        cls.setUpClass = classmethod(lambda c, n=native: setattr(c, "tool", Tool(n)))
        out.append(needs_root(unittest.skipUnless(given, f"no {where} build given")(cls)))
    return out


for _cls in (on("linux", True, ShownAddress, FollowedAddress, VanishedPhone, SleepingPhone) +
             on("wine", False, ShownAddress, FollowedAddress, VanishedPhone, SleepingPhone)):
    globals()[_cls.__name__] = _cls
del _cls


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + UNITTEST_ARGS, verbosity=2)
