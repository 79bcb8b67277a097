#!/usr/bin/python3
"""The real receiver on the real desktops most Linux users run, headless: GNOME
(GNOME Shell 43 with its input sources through IBus, its lock screen and
xdg-desktop-portal-gnome) and KDE Plasma (KWin 5.27 with
xdg-desktop-portal-kde), each with XWayland, on the "us" and "us,ru" layouts.

Each desktop runs in a runtime folder and on session buses of the test's own,
and the whole test in network and process namespaces of its own: loopback
only, and whatever a desktop starts in turn (IBus, dconf, the portals'
helpers) ends with it. The receiver's window is an X11 window under XWayland:
its Start is clicked, the desktop's consent given, then a phone stand-in sends
codes to a native GTK 3 window and to an X11 GTK 3 window in turn. What each
window received is compared exactly with what the receiver's log says it
typed; a code it did not type must not arrive, and its log line must name a
character of the code.

Usage: desktop_test.py RECEIVER [unittest arguments]   (as root)
"""
import os
import re
import shutil
import signal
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
DISPLAY_MANAGER = os.path.join(HERE, "display_manager.py")
PYTHON = "/usr/bin/python3"
M17N_ENGINE = "/usr/libexec/ibus-engine-m17n"

if os.geteuid() == 0 and not os.environ.get("DESKTOP_TEST_NETNS"):
    # A network of the test's own: only loopback, so port 38300 is ours. And
    # its own processes, this one the first: what a desktop starts in turn
    # can be ended with it, and nothing outlives the test.
    os.execvp("unshare", ["unshare", "--net", "--pid", "--fork", "--kill-child", "--mount-proc", "sh", "-c",
                          'ip link set lo up && DESKTOP_TEST_NETNS=1 exec "$0" "$@"',
                          PYTHON, *sys.argv])

RECEIVER = sys.argv[1] if len(sys.argv) > 1 else None
UNITTEST_ARGS = sys.argv[2:]
PORT = 38300

CODES = ["4006381333931", "ABCxyz-123", "5,5/2", "Жук", "\U0001F600"]
# GS1 DataMatrix marking codes as text (no group separators, which text boxes
# drop): GTIN, a mixed-case serial, the key's id and its mixed-case signature.
MARKING_CODES = [
    "0104600439931256" "21JgXJ5mNbVcXz5" "91EE06" "92dGVzdEtleUZvck1hcmtpbmdDb2RlU2lnbmF0dXJlMDE=",
    "0104650117240408" "21aB3cD4eF5gH6i" "91FFD0" "92Qm9YK7+vR2/wXz5LpT0nUe8HsJ1cFa4GdM6yVb3kNq9wZx",
]


def end_the_rest():
    """Ends what the desktop's programs started in turn and left running (IBus,
    dconf, the portals' helpers): in the test's own process namespace, where
    this test is the first process, every other one is the test's."""
    if os.getpid() != 1:
        return
    def others():
        return [int(p) for p in os.listdir("/proc") if p.isdigit() and int(p) != 1]
    for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
        for pid in others():
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        end = time.monotonic() + wait
        while others() and time.monotonic() < end:
            try:
                while os.waitpid(-1, os.WNOHANG)[0] > 0:  # orphans are ours to reap
                    pass
            except ChildProcessError:
                pass
            time.sleep(0.05)


class StartHung(RuntimeError):
    """A desktop that did not finish starting."""


class Desktop:
    """What both desktops share: a folder, a session bus, processes ended in
    reverse order."""

    def __init__(self, layout, **options):
        # Beside load the Shell now and then stops partway through its own
        # start (its log ends at the same line each time, a second after it
        # began), before the receiver runs: started once more, and said so.
        try:
            self.begin(layout, **options)
        except StartHung as hung:
            print(f"  started again: {str(hung).splitlines()[0]}", file=sys.stderr)
            self.begin(layout, **options)

    def begin(self, layout, **options):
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
        try:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus()
            self.start(**options)
        except BaseException:
            self.close()
            raise

    def start(self):
        """Starts the desktop itself."""
        raise NotImplementedError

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
        end_the_rest()
        shutil.rmtree(self.dir, ignore_errors=True)

    def log_tail(self, name, lines=30):
        return "\n".join(read_text(self.path(name)).splitlines()[-lines:])


class Gnome(Desktop):
    """GNOME Shell as its users run it: the layouts in its input sources,
    switched with Super+Space; IBus, which the Shell starts and hands every
    key to; its lock screen; its portal backend with the consent dialog.

    `keyboard`: the seat has a keyboard of its own, as most computers do (the
    test's own remote desktop session stands in for it, and types the user's
    Super+Space); without one the portal's keyboard is the seat's first."""

    NAME = "gnome"

    def start(self, keyboard=True):
        layout = self.layout
        # Its settings in dconf, where the Shell, its portal and the test all
        # read and write them.
        del self.env["GSETTINGS_BACKEND"]
        self.env["XDG_CURRENT_DESKTOP"] = "GNOME"
        # The system bus, with what the Shell asks there: the layout of the
        # machine (systemd's locale service) and a display manager (without
        # one the Shell keeps no lock screen).
        system = self.bus()
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = system
        for service in ([LOCALE1, layout], [DISPLAY_MANAGER]):
            p = self.spawn([PYTHON, *service], env=dict(self.env, DBUS_SESSION_BUS_ADDRESS=system),
                           stdout=subprocess.PIPE)
            assert p.stdout.readline().strip() == "ready", service
        self.set_sources(layout)
        self.gsettings("set", "org.gnome.desktop.interface", "enable-hot-corners", "false")
        self.portals("gnome")
        # XWayland's sockets go there; the Shell refuses a folder that others
        # could take over, and one made by a program with a narrow umask is.
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)
        self.spawn(["gnome-shell", "--headless", "--wayland", "--virtual-monitor", "1280x800",
                    "--wayland-display=wayland-test"], log="shell.log")
        run = self.env["XDG_RUNTIME_DIR"]
        found = wait_for(lambda: os.path.exists(os.path.join(run, "wayland-test")) and re.search(
            r"Using public X11 display (:\d+)", read_text(self.path("shell.log"))), 60)
        if not found:
            raise RuntimeError("the Shell did not start:\n" + self.log_tail("shell.log"))
        self.env.update(WAYLAND_DISPLAY="wayland-test", DISPLAY=found.group(1))
        auth = [f for f in os.listdir(run) if f.startswith(".mutter-Xwaylandauth")]
        if auth:
            self.env["XAUTHORITY"] = os.path.join(run, auth[0])
        if not wait_for(lambda: "GNOME Shell started" in read_text(self.path("shell.log")), 180):
            raise StartHung("the Shell did not finish starting:\n" + self.log_tail("shell.log"))
        import dbus
        self.dbus = dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        # The Shell starts in its overview, whose search field has the focus.
        if not wait_for(self.close_overview, 120, 0.5):
            raise RuntimeError("the overview did not close:\n" + self.log_tail("shell.log"))
        self.seat = None
        if keyboard:
            rd = self.dbus.get_object("org.gnome.Mutter.RemoteDesktop",
                                      "/org/gnome/Mutter/RemoteDesktop")
            path = rd.CreateSession(dbus_interface="org.gnome.Mutter.RemoteDesktop")
            self.seat = dbus.Interface(self.dbus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                                       "org.gnome.Mutter.RemoteDesktop.Session")
            self.seat.Start()
            self.press(42)  # Shift: the keyboard is there from now on
        # The consent dialog is drawn through XWayland, where a click can
        # reach it without a screen cast of the desktop.
        self.spawn(["/usr/libexec/xdg-desktop-portal-gnome"], env=dict(self.env, GDK_BACKEND="x11"),
                   log="portal-gnome.log")
        self.wait_for_name("org.freedesktop.impl.portal.desktop.gnome")
        self.spawn(["/usr/libexec/xdg-desktop-portal", "--replace"], log="portal.log")
        self.wait_for_name("org.freedesktop.portal.Desktop")

    def close_overview(self):
        import dbus
        try:
            # Asked anew each time: the Shell takes its name before it serves it.
            shell = dbus.Interface(self.dbus.get_object("org.gnome.Shell", "/org/gnome/Shell"),
                                   dbus.PROPERTIES_IFACE)
            shell.Set("org.gnome.Shell", "OverviewActive", False)
            return wait_for(lambda: not shell.Get("org.gnome.Shell", "OverviewActive"), 5, 0.2)
        except dbus.DBusException:
            return False

    def gsettings(self, *args):
        r = subprocess.run(["gsettings", *args], env=self.env, capture_output=True, text=True,
                           timeout=60)
        if r.returncode != 0:
            raise RuntimeError(f"gsettings {' '.join(args)}: {r.stderr}")
        return r.stdout.strip()

    def set_sources(self, layouts):
        """The user's input sources, as the Settings panel writes them: layouts
        ("us,ru") and input method engines ("us,ibus:m17n:t:latn-post")."""
        sources = ", ".join(f"('ibus', '{l[5:]}')" if l.startswith("ibus:") else f"('xkb', '{l}')"
                            for l in layouts.split(","))
        self.gsettings("set", "org.gnome.desktop.input-sources", "sources", f"[{sources}]")

    def active_source(self):
        """The source first among the recent ones, as the Shell writes it on a
        switch, named as `set_sources` takes it."""
        recent = re.findall(r"\('(xkb|ibus)', '([^']+)'\)",
                            self.gsettings("get", "org.gnome.desktop.input-sources", "mru-sources"))
        if not recent:
            return None
        kind, name = recent[0]
        return name if kind == "xkb" else "ibus:" + name

    def press(self, *codes):
        """Presses the keys (input event codes) of the seat's keyboard in turn,
        then lets them go in reverse."""
        import dbus
        for code in codes:
            self.seat.NotifyKeyboardKeycode(dbus.UInt32(code), True)
        for code in reversed(codes):
            self.seat.NotifyKeyboardKeycode(dbus.UInt32(code), False)

    def switch_to(self, layout):
        """Super+Space until `layout` is active, as the user switches."""
        for _ in range(4):
            if self.active_source() == layout:
                return
            before = self.active_source()
            self.press(125, 57)  # Super, Space
            wait_for(lambda: self.active_source() != before, 10)
        raise AssertionError(f"the Shell did not switch to {layout}: {self.active_source()}")

    def screen_saver(self):
        """The Shell's lock screen, under the name the Shell itself serves it."""
        import dbus
        return dbus.Interface(self.dbus.get_object("org.gnome.Shell.ScreenShield",
                                                   "/org/gnome/ScreenSaver"),
                              "org.gnome.ScreenSaver")

    def consent(self, share=True):
        """Switches "Allow remote interaction" on, then presses "Share" once
        the dialog shows it can be pressed (it stays greyed until then); or,
        with `share` false, presses "Cancel"."""
        # The one on the screen: an earlier dialog may linger unmapped.
        dialog = wait_for(lambda: self.x("xdotool", "search", "--onlyvisible", "--name",
                                         "^Remote desktop$").stdout.split(), 60)
        if not dialog:
            raise AssertionError("no consent dialog:\n" + self.log_tail("portal-gnome.log"))
        if not share:
            # Again while it stays: a loaded machine may not have drawn it yet.
            for _ in range(5):
                self.x("xdotool", "mousemove", "--window", dialog[0], "83", "77", "click", "1")
                if wait_for(lambda: not self.x("xdotool", "search", "--onlyvisible", "--name",
                                               "^Remote desktop$").stdout.split(), 5):
                    return
            raise AssertionError("the dialog's Cancel button did not close it")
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

    def close(self):
        if hasattr(self, "dbus"):
            self.dbus.close()
        super().close()


class Kde(Desktop):
    NAME = "kde"
    PORTAL = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"

    def start(self):
        layout = self.layout
        self.env.update(XDG_CURRENT_DESKTOP="KDE", KDE_FULL_SESSION="true",
                        KWIN_WAYLAND_NO_PERMISSION_CHECKS="1")
        config = self.env["XDG_CONFIG_HOME"]
        os.makedirs(config)
        with open(os.path.join(config, "kxkbrc"), "w") as f:
            f.write(f"[Layout]\nLayoutList={layout}\nUse=true\n")
        # A long run may leave the desktop without input for minutes (codes
        # refused, a benchmark's pauses): its screen would lock after five.
        with open(os.path.join(config, "kscreenlockerrc"), "w") as f:
            f.write("[Daemon]\nAutolock=false\n")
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
        self.press(r" start$")

    def press_stop(self):
        self.press(r" stop$")

    def press(self, said):
        """Clicks the one button until the log says `said` after what was read."""
        seen = len(self.log())
        for _ in range(3):
            self.desktop.x("xdotool", "mousemove", "--window", self.window[0], "200", "131", "click",
                           "1")
            if wait_for(lambda: any(re.search(said, l) for l in self.log()[seen:]), 10):
                break
        self.next_line(said)


class Target:
    """A GTK 3 text box, native on Wayland or on XWayland, that records what it
    gets. Ready once it has the focus, or with `focused` false once it is on
    the screen. `accessible`: it reports what it takes on the accessibility
    bus, as GTK 3 does by default (the desktops here switch that off).
    `toolkit` "qt": a Qt 5 text box instead, accessible as Qt is where a
    screen reader runs."""

    def __init__(self, desktop, kind, focused=True, accessible=False, name=None, toolkit="gtk"):
        self.file = desktop.path(f"{name or kind}.txt")
        env = dict(desktop.env, GDK_BACKEND="wayland" if kind == "native" else "x11",
                   QT_QPA_PLATFORM="wayland" if kind == "native" else "xcb", TEXT_TARGET_KEYS="1")
        if accessible:
            del env["NO_AT_BRIDGE"]
            env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.proc = desktop.spawn([PYTHON, TEXT_TARGET, toolkit, self.file, f"target-{kind}"], env=env,
                                  log=f"target-{name or kind}.log")
        marker = self.file + (".ready" if focused else ".shown")
        if not wait_for(lambda: os.path.exists(marker), 60):
            raise AssertionError(f"the {kind} target never had the focus:\n" +
                                 desktop.log_tail(f"target-{name or kind}.log"))

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)

    def text(self):
        return read_text(self.file)

    def repeats(self):
        """The toolkit's own key repeats (GTK repeats a key itself once the
        desktop has sent no release for it within the repeat delay): each
        second press with no release between, as "key K pressed again after N
        ms"; for a failure's message."""
        held, out = {}, []
        for line in read_text(self.file + ".keys").splitlines():
            if len(line.split()) != 4:
                continue  # a line still being written
            at, kind, key, _ = line.split()
            if kind == "release":
                held.pop(key, None)
            elif key in held:
                out.append(f"key {key} pressed again after {(float(at) - held[key]) * 1000:.0f} ms")
            else:
                held[key] = float(at)
        return "; ".join(out) or "no key repeated"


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


REFUSED = re.compile(r"a character the layout lacks: U\+([0-9A-F]{4,6})"
                     r"(?: \(on the layout \"([^\"]+)\"\))?$")


def refused_for(line):
    """The character a refusal names (by its number: the log holds no code's text)."""
    named = REFUSED.search(line)
    return chr(int(named.group(1), 16)) if named else None


def layout_named(line):
    """The layout a refusal names as the one to switch to, or ""."""
    named = REFUSED.search(line)
    return (named.group(2) or "") if named else None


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
        # English active: its letters are typed, Cyrillic is not.
        self.run_layout("us,ru", {"native": CODES[:3], "x11": CODES})

    def test_windows_that_confirm_their_keys_and_that_do_not(self):
        """The desktop drops a program that falls behind on its keys (KWin;
        Mutter too, once a window's socket is full). A window that reports
        what it took (GTK 3 with accessibility) gets them as fast as
        it confirms them; one that does not, at the measured pace; and when
        the focus moves from the one to the other, the rest of the codes go
        at the pace; a Qt 5 window with accessibility on confirms too. A
        burst of mixed-case codes arrives exactly in each, the window still
        there."""
        codes = ["A1-first", "QwErTy12345", "0104600439931256" "21JgXJ5mNbVcXz" "91EE07"
                 "92" "Y7PQ2mH1r+bc9dDkWj/3sLqNAz0vXy5ZtRgE8uU6oIwKp=", "4006381333931"] * 4
        desktop = self.DESKTOP("us")
        try:
            receiver = listening(desktop)
            for name, toolkit, accessible in (("confirms", "gtk", True), ("silent", "gtk", False),
                                              ("qt", "qt", True)):
                with self.subTest(window=name):
                    target = Target(desktop, "native", accessible=accessible, name=name,
                                    toolkit=toolkit)
                    phone = Phone(receiver)
                    phone.socket.sendall("".join(c + "\n" for c in codes).encode())
                    lines = [receiver.next_line(r"code of \d+ bytes: ") for _ in codes]
                    phone.close()
                    self.assertTrue(all(typed(l) for l in lines), "\n".join(lines))
                    expected = "".join(c + "\n" for c in codes)
                    wait_for(lambda: target.text() == expected, 30)
                    self.assertEqual(target.text(), expected, "\n".join(lines))
                    self.assertIsNone(target.proc.poll(), "the desktop dropped the window")
                    if desktop.NAME == "gnome" and toolkit == "qt":
                        # Qt 5 takes keys without the Shell's input method:
                        # its reports, not a pause, let Shift change.
                        self.assertTrue(any("after the window reported every key before it" in l
                                            for l in lines), "\n".join(lines))
                    confirmed = ["as the window took them" in l for l in lines]
                    paced = ["at the measured pace" in l for l in lines]
                    if accessible:
                        # The first code may go in part at the pace, before
                        # the window's first report (or after the silent one).
                        self.assertEqual((confirmed[1:], paced[1:]),
                                         ([True] * (len(codes) - 1), [False] * (len(codes) - 1)),
                                         "\n".join(lines))
                    else:
                        # After the window before it: keys go unconfirmed
                        # until they fill the window, then at the pace only.
                        self.assertIn(True, paced, "\n".join(lines))
                        after = paced.index(True) + 1
                        self.assertEqual((confirmed[after:], paced[after:]),
                                         ([False] * (len(codes) - after), [True] * (len(codes) - after)),
                                         "\n".join(lines))
                    target.close()
        finally:
            desktop.close()


def available(*programs):
    return all(shutil.which(p) or os.path.exists(p) for p in programs)


@unittest.skipUnless(RECEIVER and os.geteuid() == 0, "needs the receiver and root")
def listening(desktop):
    """The receiver on `desktop`, Start pressed and the desktop's consent given."""
    receiver = Receiver(desktop)
    receiver.press_start()
    desktop.consent()
    receiver.next_line(r"listening on")
    return receiver


def until_outcome(phone, code, done, timeout=30):
    """Sends `code` until its log line satisfies `done` (a desktop's setting
    reaches the receiver a moment after the desktop changed it; a code refused
    meanwhile types nothing); the last line."""
    end = time.monotonic() + timeout
    line = phone.send(code)
    while not done(line) and time.monotonic() < end:
        time.sleep(0.2)
        line = phone.send(code)
    return line


def typed_past_ibus(test, phone, target, code, expected):
    """Types `code` after `expected` (what the window holds) through IBus:
    logged typed with its waits for IBus's answers, and exactly in the
    window. The new expected text and the code's log line."""
    line = until_outcome(phone, code, typed)
    test.assertTrue(typed(line), line)
    test.assertRegex(line, r"\d+ waits? for IBus's answers \(longest \d+ ms", line)
    expected += code + "\n"
    test.assertTrue(wait_for(lambda: target.text() == expected, 30),
                    f"{target.text()!r}, not {expected!r}; {line}; {target.repeats()}")
    return expected, line


@unittest.skipUnless(RECEIVER and os.geteuid() == 0, "needs the receiver and root")
@unittest.skipUnless(available("gnome-shell", "ibus-daemon", "/usr/libexec/xdg-desktop-portal-gnome"),
                     "no GNOME here")
class GnomeDesktop(RealDesktop, unittest.TestCase):
    DESKTOP = Gnome

    def test_the_active_input_source_is_followed(self):
        """The Shell types with the active input source only. Switched with
        Super+Space, added and removed while the server runs: each code whose
        characters the active layout has arrives exactly; the others are not
        typed, and the log names the user's layout that has them."""
        desktop = Gnome("us")
        try:
            receiver = listening(desktop)
            target = Target(desktop, "native")
            phone = Phone(receiver)
            expected = ""

            def typed_exactly(code):
                nonlocal expected
                line = until_outcome(phone, code, typed)
                self.assertTrue(typed(line), line)
                expected += code + "\n"
                # In the window before the user's next key: the Shell hands
                # keys on through IBus a moment after it took them, and a
                # Super+Space meanwhile would make the code's Enter Super+Enter.
                self.assertTrue(wait_for(lambda: target.text() == expected, 30),
                                f"{target.text()!r}, not {expected!r}")

            def refused(code, char, layout):
                line = until_outcome(phone, code, lambda l: layout_named(l) == layout)
                self.assertEqual((refused_for(line), layout_named(line)), (char, layout), line)

            typed_exactly("A1-first")  # the session's first code
            refused("Жук-7", "Ж", "")  # no layout of the user's has it
            desktop.set_sources("us,ru")  # added while the server runs
            refused("Жук-7", "Ж", "Russian")
            typed_exactly("ABC-123")
            desktop.switch_to("ru")
            typed_exactly("Жук-7")
            refused("q1w2e3", "q", "English (US)")
            typed_exactly("4006381333931")
            desktop.switch_to("us")
            typed_exactly("q1w2e3")
            desktop.switch_to("ru")
            desktop.set_sources("us")  # removed while active: English again
            typed_exactly("ABCxyz-123")
            refused("Жук-7", "Ж", "")
            phone.close()
            wait_for(lambda: target.text() == expected, 10)
            self.assertEqual(target.text(), expected)
        finally:
            desktop.close()

    def test_the_first_code_on_a_seat_without_a_keyboard(self):
        """A computer whose only keyboard is the phone: the desktop makes its
        keyboard on the first key, and the focused window takes keys only once
        it has seen it. The first code, sent the moment the server listens,
        still arrives whole."""
        desktop = Gnome("us", keyboard=False)
        try:
            receiver = Receiver(desktop)
            # Focused before Start; it gets no key until the seat has a keyboard.
            target = Target(desktop, "native", focused=False)
            receiver.press_start()
            desktop.consent()
            receiver.next_line(r"listening on")
            lines = send_codes(receiver, ["A1-first", "b2"])
            self.assertTrue(all(typed(l) for l in lines), lines)
            wait_for(lambda: target.text() == "A1-first\nb2\n", 10)
            self.assertEqual(target.text(), "A1-first\nb2\n")
        finally:
            desktop.close()

    def test_no_code_while_the_screen_is_locked(self):
        """The Shell's lock screen takes every key, the portal's too: a code
        scanned then would be a failed login. It is not typed, and the window
        behind gets nothing."""
        desktop = Gnome("us")
        try:
            receiver = listening(desktop)
            target = Target(desktop, "native")
            phone = Phone(receiver)
            self.assertTrue(typed(phone.send("4006381333931")))
            # Locked once the code is in the window: the Shell hands keys on
            # through IBus a moment after it took them.
            self.assertTrue(wait_for(lambda: target.text() == "4006381333931\n", 30))
            saver = desktop.screen_saver()
            saver.Lock()
            self.assertTrue(wait_for(lambda: bool(saver.GetActive()), 30),
                            "the Shell did not lock:\n" + desktop.log_tail("shell.log"))
            for code in ("4006381333931", "ABCxyz-123"):
                self.assertRegex(phone.send(code), r": not typed, the screen is locked$")
            phone.close()
            time.sleep(1)  # anything typed would have arrived by now
            self.assertEqual(target.text(), "4006381333931\n")
        finally:
            desktop.close()

    def test_mixed_case_codes_through_a_layout_source_wait_for_ibus(self):
        """A layout source (IBus's xkb engine sits behind it): marking codes
        and short mixed-case codes, then AltGr's characters on German, each
        exactly; each change of Shift or AltGr waited for IBus's answers to
        the keys before it, as the log says."""
        desktop = Gnome("us,de")
        try:
            receiver = listening(desktop)
            target = Target(desktop, "native")
            phone = Phone(receiver)
            expected = ""
            for layout, codes in (("us", MARKING_CODES + ["A1-first", "QwErTy12345"]),
                                  ("de", ["@€{", "Preis€5@Zone{B}"])):
                desktop.switch_to(layout)
                for code in codes:
                    expected, line = typed_past_ibus(self, phone, target, code, expected)
                    print(f"  gnome {layout}: {len(code)} characters: {line.split(': ', 1)[1]}",
                          file=sys.stderr)
            phone.close()
        finally:
            desktop.close()

    @unittest.skipUnless(available(M17N_ENGINE), "no IBus m17n engines here")
    def test_an_input_method_engine_gets_capitals_exactly(self):
        """The active input source is an IBus engine, not a layout (here one
        that passes plain Latin on, as a European user's accent engine does):
        IBus holds each key a moment before the window gets it, so a capital's
        Shift is kept down across its run. Mixed-case codes arrive exactly,
        in a window that reports what it took and in one that does not."""
        engine = "ibus:m17n:t:latn-post"
        desktop = Gnome("us," + engine)
        try:
            receiver = listening(desktop)
            desktop.switch_to(engine)
            # A window that reports what it took (GTK 3's default) ends the
            # wait behind a key IBus passed on; one that does not, the pause.
            for name, accessible in (("confirms", True), ("silent", False)):
                with self.subTest(window=name):
                    target = Target(desktop, "native", accessible=accessible, name=name)
                    lines = self.engine_codes(receiver, target, name)
                    told = [int(m.group(1)) for l in lines
                            for m in [re.search(r"(\d+) of them ended by the window's report", l)] if m]
                    if accessible:
                        self.assertGreater(sum(told), 0, "\n".join(lines))
                    else:
                        self.assertEqual(sum(told), 0, "\n".join(lines))
                    target.close()
            self.assertEqual(desktop.active_source(), engine, "the engine was not active throughout")
        finally:
            desktop.close()

    def engine_codes(self, receiver, target, name):
        """Mixed-case codes through the engine, each exactly; their log lines."""
        phone = Phone(receiver)
        expected, lines = "", []
        # No postfix of the engine's ("A-", "e'") follows a letter here.
        for code in ["A1-first", "QwErTy12345", "0104600439931256" "21JgXJ5mNbVcXz",
                     "4006381333931"] + MARKING_CODES:
            # Each key waited for the engine's answer to the one before.
            expected, line = typed_past_ibus(self, phone, target, code, expected)
            took = re.search(r"typed in (\d+) ms", line).group(1)
            print(f"  gnome engine, {name}: {len(code)} characters in {took} ms", file=sys.stderr)
            lines.append(line)
        phone.close()
        return lines

    def test_consent_refused_then_given(self):
        """A refused consent leaves native windows without a way in, and says
        how to be asked again; Stop and Start ask again."""
        desktop = Gnome("us")
        try:
            receiver = Receiver(desktop)
            receiver.press_start()
            desktop.consent(share=False)
            receiver.next_line(r"desktop session failed: the desktop did not allow typing")
            receiver.next_line(r"listening on")
            target = Target(desktop, "native")
            self.assertRegex(send_codes(receiver, ["4006381333931"])[0],
                             r": not typed, the desktop lets no program type$")
            receiver.press_stop()
            receiver.press_start()
            desktop.consent()
            receiver.next_line(r"listening on")
            self.assertTrue(typed(send_codes(receiver, ["4006381333931"])[0]))
            wait_for(lambda: target.text() == "4006381333931\n", 10)
            self.assertEqual(target.text(), "4006381333931\n")
        finally:
            desktop.close()


@unittest.skipUnless(RECEIVER and os.geteuid() == 0, "needs the receiver and root")
@unittest.skipUnless(available("kwin_wayland", Kde.PORTAL), "no KDE here")
class KdeDesktop(RealDesktop, unittest.TestCase):
    DESKTOP = Kde

    def test_the_active_layout_is_followed(self):
        """KDE tells which layout is active, asked again before each code as
        the user switches between scans: the active layout's characters are
        typed (by the keys of that layout), the rest refused naming the
        layout that has them."""
        import dbus
        desktop = Kde("us,ru")
        try:
            receiver = listening(desktop)
            target = Target(desktop, "native")
            bus = dbus.bus.BusConnection(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
            layouts = dbus.Interface(bus.get_object("org.kde.keyboard", "/Layouts"),
                                     "org.kde.KeyboardLayouts")
            phone = Phone(receiver)
            expected = ""
            # (active layout, code, typed or the character and layout named)
            for active, code, outcome in [(0, "ABCxyz-123", True), (0, "Жук", ("Ж", "Russian")),
                                          (1, "Жук", True), (1, "ABCxyz-123", ("A", "English (US)")),
                                          (1, "4006381333931", True), (0, "xyz", True)]:
                layouts.setLayout(dbus.UInt32(active))
                wait_for(lambda: layouts.getLayout() == active, 10)
                line = phone.send(code)
                if outcome is True:
                    self.assertTrue(typed(line), line)
                    expected += code + "\n"
                else:
                    self.assertEqual((refused_for(line), layout_named(line)), outcome, line)
            phone.close()
            bus.close()
            wait_for(lambda: target.text() == expected, 10)
            self.assertEqual(target.text(), expected)
        finally:
            desktop.close()

    def test_layouts_changed_while_running(self):
        """The user's layouts change while the server runs (System Settings
        writes them and tells KWin to reload): the new keymap is followed."""
        desktop = Kde("us")
        try:
            receiver = listening(desktop)
            target = Target(desktop, "native")
            phone = Phone(receiver)
            self.assertEqual(refused_for(phone.send("Жук-7")), "Ж")
            with open(os.path.join(desktop.env["XDG_CONFIG_HOME"], "kxkbrc"), "w") as f:
                f.write("[Layout]\nLayoutList=ru,us\nUse=true\n")
            desktop.x("dbus-send", "--session", "--type=signal", "/Layouts",
                      "org.kde.keyboard.reloadConfig")
            line = until_outcome(phone, "Жук-7", typed)
            self.assertTrue(typed(line), line)
            line = phone.send("1Жук-7")  # at once after another, as a burst of scans
            self.assertTrue(typed(line), line)
            phone.close()
            wait_for(lambda: target.text() == "Жук-7\n1Жук-7\n", 10)
            self.assertEqual(target.text(), "Жук-7\n1Жук-7\n")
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
            self.assertTrue(wait_for(lambda: native.text() == "4006381333931\n", 30))
            bus = dbus.bus.BusConnection(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
            saver = dbus.Interface(bus.get_object("org.freedesktop.ScreenSaver",
                                                  "/org/freedesktop/ScreenSaver"),
                                   "org.freedesktop.ScreenSaver")
            saver.Lock()
            self.assertTrue(wait_for(lambda: bool(saver.GetActive()), 30), "KWin did not lock")
            for code in ("4006381333931", "ABCxyz-123"):
                line = phone.send(code)
                self.assertRegex(line, r": not typed, the screen is locked$", line)
            phone.close()
            bus.close()
            time.sleep(1)  # anything typed would have arrived by now
            self.assertEqual(native.text(), "4006381333931\n")
        finally:
            desktop.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + UNITTEST_ARGS, verbosity=2)
