#!/usr/bin/python3
"""The real receiver on the real desktops most Linux users run, headless: GNOME
(Mutter 43 with xdg-desktop-portal-gnome) and KDE Plasma (KWin 5.27 with
xdg-desktop-portal-kde), each with XWayland, on the "us" and "us,ru" layouts.

Each desktop runs in a runtime folder and on session buses of the test's own,
and the whole test in a network namespace of its own with loopback only. The
receiver's window is an X11 window under XWayland: its Start is clicked, the
desktop's consent given, then a phone stand-in sends codes to a native GTK 3
window and to an X11 GTK 3 window in turn. What each window received is
compared exactly with what the receiver's log says it typed; a code it did not
type must not arrive, and its log line must name a character of the code.

Usage: desktop_test.py RECEIVER [unittest arguments]   (as root)
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gui"))
from xvfb import read_text, wait_for  # noqa: E402

TEXT_TARGET = os.path.join(HERE, "..", "gui", "text_target.py")
LOCALE1 = os.path.join(HERE, "locale1.py")
PYTHON = "/usr/bin/python3"

if os.geteuid() == 0 and not os.environ.get("DESKTOP_TEST_NETNS"):
    # A network of the test's own: only loopback, so port 38300 is ours.
    os.execvp("unshare", ["unshare", "--net", "sh", "-c",
                          'ip link set lo up && DESKTOP_TEST_NETNS=1 exec "$0" "$@"',
                          PYTHON, *sys.argv])

RECEIVER = sys.argv[1] if len(sys.argv) > 1 else None
UNITTEST_ARGS = sys.argv[2:]
PORT = 38300

CODES = ["4006381333931", "ABCxyz-123", "5,5/2", "Жук", "\U0001F600"]


class Desktop:
    """What both desktops share: a folder, a session bus, processes ended in
    reverse order."""

    def __init__(self, layout):
        self.layout = layout
        self.dir = tempfile.mkdtemp(prefix="desktop-test-")
        run = os.path.join(self.dir, "run")
        os.makedirs(run, mode=0o700)
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        self.procs = []
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS")}
        self.env.update(XDG_RUNTIME_DIR=run, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_SESSION_TYPE="wayland", NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus()

    def path(self, name):
        return os.path.join(self.dir, name)

    def spawn(self, argv, env=None, log=None, stdout=None):
        out = open(self.path(log), "w") if log else subprocess.DEVNULL
        p = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL,
                             stdout=stdout or out, stderr=out if log else subprocess.DEVNULL,
                             text=True)
        if log:
            out.close()  # the child has its own copy
        self.procs.append(p)
        return p

    def bus(self):
        p = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                       env=dict(self.env), stdout=subprocess.PIPE)
        address = p.stdout.readline().strip()
        if not address:
            raise RuntimeError("no bus")
        return address

    def portals(self, *names):
        """Only the desktop's own portal backends, as its session would have."""
        folder = self.path("portals")
        os.makedirs(folder)
        for name in names:
            shutil.copy(f"/usr/share/xdg-desktop-portal/portals/{name}.portal", folder)
        self.env["XDG_DESKTOP_PORTAL_DIR"] = folder

    def wait_for_name(self, name, timeout=60):
        """Waits until a program owns `name` on the session bus."""
        import dbus
        bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            if not wait_for(lambda: bus.name_has_owner(name), timeout):
                raise RuntimeError(f"nobody took {name} on the session bus")
        finally:
            bus.close()

    def x(self, *argv):
        return subprocess.run(list(argv), env=self.env, capture_output=True, text=True, timeout=60)

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
            if p.stdout:
                p.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def log_tail(self, name, lines=30):
        return "\n".join(read_text(self.path(name)).splitlines()[-lines:])


class Gnome(Desktop):
    NAME = "gnome"

    def __init__(self, layout):
        super().__init__(layout)
        self.env["XDG_CURRENT_DESKTOP"] = "GNOME"
        # Mutter takes the layout from systemd's locale service on the system bus.
        system = self.bus()
        loc = self.spawn([PYTHON, LOCALE1, layout], env=dict(self.env, DBUS_SESSION_BUS_ADDRESS=system),
                         stdout=subprocess.PIPE)
        assert loc.stdout.readline().strip() == "ready"
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = system
        self.spawn(["mutter", "--headless", "--wayland", "--virtual-monitor", "1280x800",
                    "--wayland-display=wayland-test"], log="mutter.log")
        run = self.env["XDG_RUNTIME_DIR"]
        found = wait_for(lambda: os.path.exists(os.path.join(run, "wayland-test")) and re.search(
            r"Using public X11 display (:\d+)", read_text(self.path("mutter.log"))), 60)
        if not found:
            raise RuntimeError("mutter did not start:\n" + self.log_tail("mutter.log"))
        self.env.update(WAYLAND_DISPLAY="wayland-test", DISPLAY=found.group(1))
        auth = [f for f in os.listdir(run) if f.startswith(".mutter-Xwaylandauth")]
        if auth:
            self.env["XAUTHORITY"] = os.path.join(run, auth[0])
        # The seat has no keyboard until someone types: a user's desktop has
        # one. Mutter's own remote desktop (no consent needed) gives it one.
        # Its portal backend too needs it on the bus when it starts.
        self.wait_for_name("org.gnome.Mutter.RemoteDesktop")
        import dbus
        bus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        rd = bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop")
        path = rd.CreateSession(dbus_interface="org.gnome.Mutter.RemoteDesktop")
        self.seat = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                                   "org.gnome.Mutter.RemoteDesktop.Session")
        self.seat.Start()
        for pressed in (True, False):
            self.seat.NotifyKeyboardKeycode(dbus.UInt32(42), pressed)  # Shift
        self.bus_connection = bus
        self.portals("gnome")
        # The consent dialog is drawn through XWayland, where a click can
        # reach it without a screen cast of the desktop.
        self.spawn(["/usr/libexec/xdg-desktop-portal-gnome"], env=dict(self.env, GDK_BACKEND="x11"),
                   log="portal-gnome.log")
        self.wait_for_name("org.freedesktop.impl.portal.desktop.gnome")
        self.spawn(["/usr/libexec/xdg-desktop-portal", "--replace"], log="portal.log")
        self.wait_for_name("org.freedesktop.portal.Desktop")

    def consent(self):
        """Switches "Allow remote interaction" on, then presses "Share" once
        the dialog shows it can be pressed (it stays greyed until then)."""
        dialog = wait_for(lambda: self.x("xdotool", "search", "--name", "^Remote desktop$").stdout.split(),
                          60)
        if not dialog:
            raise AssertionError("no consent dialog:\n" + self.log_tail("portal-gnome.log"))
        for _ in range(5):
            if wait_for(lambda: self.share_enabled(dialog[0]), 3):
                break
            self.x("xdotool", "mousemove", "--window", dialog[0], "468", "128", "click", "1")
        else:
            raise AssertionError("the dialog's Share button never became enabled")
        self.x("xdotool", "mousemove", "--window", dialog[0], "495", "77", "click", "1")

    def share_enabled(self, dialog):
        """Whether "Share" is drawn in its full blue rather than greyed."""
        shot = self.path("dialog.png")
        self.x("/usr/bin/import", "-window", dialog, shot)
        pixel = self.x("/usr/bin/convert", shot, "-format", "%[pixel:p{520,77}]", "info:").stdout
        rgb = re.findall(r"\d+", pixel)
        return len(rgb) >= 3 and int(rgb[0]) < 100 and int(rgb[2]) > 200


class Kde(Desktop):
    NAME = "kde"
    PORTAL = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"

    def __init__(self, layout):
        super().__init__(layout)
        self.env.update(XDG_CURRENT_DESKTOP="KDE", KDE_FULL_SESSION="true",
                        KWIN_WAYLAND_NO_PERMISSION_CHECKS="1")
        config = self.env["XDG_CONFIG_HOME"]
        os.makedirs(config)
        with open(os.path.join(config, "kxkbrc"), "w") as f:
            f.write(f"[Layout]\nLayoutList={layout}\nUse=true\n")
        # Debian's binary carries a file capability that a container may refuse
        # to run; a copy has none.
        kwin = self.path("kwin_wayland")
        shutil.copy("/usr/bin/kwin_wayland", kwin)
        # KWin hands its displays to the programs it starts: one writes them down.
        found = self.path("session.env")
        tell = self.path("tell.sh")
        with open(tell, "w") as f:
            f.write(f'#!/bin/sh\nenv > "{found}.part" && mv "{found}.part" "{found}"\n'
                    "exec sleep 100000\n")
        os.chmod(tell, 0o755)
        self.spawn([kwin, "--virtual", "--xwayland", "--socket", "wayland-test", "--width", "1280",
                    "--height", "800", tell], log="kwin.log")
        if not wait_for(lambda: os.path.exists(found), 60):
            raise RuntimeError("kwin did not start:\n" + self.log_tail("kwin.log"))
        given = dict(line.split("=", 1) for line in read_text(found).splitlines() if "=" in line)
        for name in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY"):
            if name in given:
                self.env[name] = given[name]
        self.portals("kde")
        self.spawn([self.PORTAL], env=dict(self.env, QT_QPA_PLATFORM="wayland"), log="portal-kde.log")
        self.wait_for_name("org.freedesktop.impl.portal.desktop.kde")
        self.spawn(["/usr/libexec/xdg-desktop-portal", "--replace"], log="portal.log")
        self.wait_for_name("org.freedesktop.portal.Desktop")

    def consent(self):
        """KDE's portal answers a request for a keyboard alone without asking."""


class Receiver:
    """The real program, its log read as it is written."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.proc = desktop.spawn([RECEIVER], stdout=subprocess.DEVNULL, log="receiver.log")
        self.lines = []
        self.seen = 0
        self.window = wait_for(lambda: desktop.x("xdotool", "search", "--name",
                                                 "^Велтар сервер$").stdout.split(), 60)
        if not self.window:
            raise AssertionError("no receiver window:\n" + desktop.log_tail("receiver.log"))

    def log(self):
        return read_text(self.desktop.path("receiver.log")).splitlines()

    def next_line(self, pattern, timeout=60):
        """The first line after the last one taken that matches."""
        def find():
            lines = self.log()
            for i in range(self.seen, len(lines)):
                if re.search(pattern, lines[i]):
                    self.seen = i + 1
                    return lines[i]
            return None
        line = wait_for(find, timeout)
        if not line:
            raise AssertionError(f"no log line /{pattern}/ within {timeout} s:\n" + "\n".join(self.log()[-20:]))
        return line

    def press_start(self):
        """Clicks Start; again if a loaded machine had not drawn the button yet."""
        for _ in range(3):
            self.desktop.x("xdotool", "mousemove", "--window", self.window[0], "200", "131", "click",
                           "1")
            if wait_for(lambda: any(l.endswith(" start") for l in self.log()), 10):
                break
        self.next_line(r" start$")


class Target:
    """A GTK 3 text box, native on Wayland or on XWayland, that records what it gets."""

    def __init__(self, desktop, kind):
        self.file = desktop.path(f"{kind}.txt")
        env = dict(desktop.env, GDK_BACKEND="wayland" if kind == "native" else "x11")
        self.proc = desktop.spawn([PYTHON, TEXT_TARGET, "gtk", self.file, f"target-{kind}"], env=env,
                                  log=f"target-{kind}.log")
        if not wait_for(lambda: os.path.exists(self.file + ".ready"), 60):
            raise AssertionError(f"the {kind} target never had the focus:\n" +
                                 desktop.log_tail(f"target-{kind}.log"))

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)

    def text(self):
        return read_text(self.file)


class Phone:
    """A phone stand-in: each code is sent once the one before is done with."""

    def __init__(self, receiver):
        self.receiver = receiver
        self.socket = socket.create_connection(("127.0.0.1", PORT), timeout=30)
        receiver.next_line(r"phone connected")

    def send(self, code):
        """The receiver's log line for the code."""
        self.socket.sendall((code + "\n").encode())
        return self.receiver.next_line(r"code of \d+ bytes: ")

    def close(self):
        self.socket.close()
        self.receiver.next_line(r"phone gone")


def send_codes(receiver, codes):
    """A phone sends each code; returns the receiver's log line for each."""
    phone = Phone(receiver)
    try:
        return [phone.send(code) for code in codes]
    finally:
        phone.close()


def typed(line):
    return re.search(r": typed in \d+ ms \((XTest|the desktop's RemoteDesktop portal)\b.*\)$", line) is not None


def refused_for(line):
    """The character a refusal names (by its number: the log holds no code's text)."""
    named = re.search(r"a character the layout lacks: U\+([0-9A-F]{4,6})$", line)
    return chr(int(named.group(1), 16)) if named else None


class RealDesktop:
    """Every code the layout can type arrives exactly in both windows; every
    other code is refused, naming its character; none is reported typed that
    did not arrive."""

    DESKTOP = None

    def run_layout(self, layout, must_type):
        desktop = self.DESKTOP(layout)
        try:
            receiver = Receiver(desktop)
            began = time.monotonic()
            receiver.press_start()
            desktop.consent()
            receiver.next_line(r"listening on")
            print(f"  {desktop.NAME} {layout}: Start to listening {time.monotonic() - began:.1f} s",
                  file=sys.stderr)
            failed = [l for l in receiver.log() if "desktop session failed" in l]
            self.assertEqual(failed, [])
            for kind in ("native", "x11"):
                with self.subTest(desktop=desktop.NAME, layout=layout, window=kind):
                    target = Target(desktop, kind)
                    outcome = send_codes(receiver, CODES)
                    expected = ""
                    for code, line in zip(CODES, outcome):
                        if typed(line):
                            expected += code + "\n"
                        else:
                            self.assertIn(refused_for(line) or "?", code, line)
                    # Typing ends before the log line; the window may read a moment later.
                    wait_for(lambda: target.text() == expected, 10)
                    self.assertEqual(target.text(), expected, "\n".join(outcome))
                    went = [c for c, l in zip(CODES, outcome) if typed(l)]
                    print(f"  {desktop.NAME} {layout} {kind}: typed {len(went)} of {len(CODES)}",
                          file=sys.stderr)
                    for code in must_type[kind]:
                        self.assertIn(code, went)
                    target.close()
        finally:
            desktop.close()

    def test_us(self):
        self.run_layout("us", {"native": CODES[:3], "x11": CODES})

    def test_us_ru(self):
        self.run_layout("us,ru", {"native": CODES[:1], "x11": CODES})


def available(*programs):
    return all(shutil.which(p) or os.path.exists(p) for p in programs)


@unittest.skipUnless(RECEIVER and os.geteuid() == 0, "needs the receiver and root")
@unittest.skipUnless(available("mutter", "/usr/libexec/xdg-desktop-portal-gnome"), "no GNOME here")
class GnomeDesktop(RealDesktop, unittest.TestCase):
    DESKTOP = Gnome


@unittest.skipUnless(RECEIVER and os.geteuid() == 0, "needs the receiver and root")
@unittest.skipUnless(available("kwin_wayland", Kde.PORTAL), "no KDE here")
class KdeDesktop(RealDesktop, unittest.TestCase):
    DESKTOP = Kde

    def test_the_active_layout_is_followed(self):
        """KDE tells which layout is active, checked again before each code as
        the user switches between scans: while the first is active its letters
        are typed; KWin finds keys on the first layout only, so while another
        is active only what both have (digits) is."""
        import dbus
        desktop = Kde("us,ru")
        try:
            receiver = Receiver(desktop)
            receiver.press_start()
            receiver.next_line(r"listening on")
            target = Target(desktop, "native")
            bus = dbus.bus.BusConnection(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
            layouts = dbus.Interface(bus.get_object("org.kde.keyboard", "/Layouts"),
                                     "org.kde.KeyboardLayouts")
            phone = Phone(receiver)
            expected = ""
            # (active layout, code, typed or the character named)
            for active, code, outcome in [(0, "ABCxyz-123", True), (0, "Жук", "Ж"),
                                          (1, "Жук", "Ж"), (1, "ABCxyz-123", "A"),
                                          (1, "4006381333931", True), (0, "xyz", True)]:
                layouts.setLayout(dbus.UInt32(active))
                wait_for(lambda: layouts.getLayout() == active, 10)
                line = phone.send(code)
                if outcome is True:
                    self.assertTrue(typed(line), line)
                    expected += code + "\n"
                else:
                    self.assertEqual(refused_for(line), outcome, line)
            phone.close()
            bus.close()
            wait_for(lambda: target.text() == expected, 10)
            self.assertEqual(target.text(), expected)
        finally:
            desktop.close()

    def test_no_code_while_the_screen_is_locked(self):
        """The portal session outlives the lock, and KWin hands every key to
        the lock screen: a code scanned then would be a failed login. It is not
        typed at all, in either window, and the log says why."""
        import dbus
        desktop = Kde("us")
        try:
            receiver = Receiver(desktop)
            receiver.press_start()
            receiver.next_line(r"listening on")
            native = Target(desktop, "native")
            phone = Phone(receiver)
            self.assertTrue(typed(phone.send("4006381333931")))
            bus = dbus.bus.BusConnection(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
            saver = dbus.Interface(bus.get_object("org.freedesktop.ScreenSaver",
                                                  "/org/freedesktop/ScreenSaver"),
                                   "org.freedesktop.ScreenSaver")
            saver.Lock()
            self.assertTrue(wait_for(lambda: bool(saver.GetActive()), 30), "KWin did not lock")
            for code in ("4006381333931", "ABCxyz-123"):
                line = phone.send(code)
                self.assertRegex(line, r": not typed, the screen is locked: ", line)
            phone.close()
            bus.close()
            time.sleep(1)  # anything typed would have arrived by now
            self.assertEqual(native.text(), "4006381333931\n")
        finally:
            desktop.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + UNITTEST_ARGS, verbosity=2)
