#!/usr/bin/python3
"""A RemoteDesktop portal backend for the portal tests, behind the real
xdg-desktop-portal frontend: it grants or denies every session and records the
keyboard calls it is given.

    fake_backend.py grant|deny|hold RECORD_FILE [gnome]

hold: the consent dialog never closes (Start gets no answer).

gnome: the backend stands in for GNOME Shell as well: it takes the names of
Mutter's remote desktop, the Shell and IBus on the bus, and hands out the
Shell's input sources through the Settings interface, from RECORD_FILE.sources
(a JSON object with "sources" and "mru-sources", lists of [type, id]). SIGUSR2
reads that file again and signals both keys as changed, as the Shell's
settings do when the user switches or adds a layout.

With FAKE_IBUS_ADDRESS set (a bus of the test's own), the Shell's input
method is there too, as the Shell uses IBus: each key the backend is given it
hands to an input context (ProcessKeyEvent), which answers FAKE_IBUS_DELAY_MS
later ("never": not at all), and the answer becomes a line "answered keysym
0x41 1" as IBus gives it (what it answered is in the record before anything
that followed from the answer). The Shell would hand the key on to the window
only then. With "uncalled" the Shell hands no key to IBus, as for a window
without text input.

With FAKE_A11Y_ADDRESS set (an accessibility bus of the test's own), the
focused window reports what it took there, as GTK 3 does: the press of each
keysym of a printable ASCII character becomes an object:text-changed:insert
of that character 20 ms later.

Each Notify call becomes one line of RECORD_FILE: "keysym 0x... 1" or
"keycode 28 0"; a session the client closes, "closed by the receiver". SIGUSR1 closes every session, as a desktop whose user ended
the sharing would. The bus name is taken before anything else, so the test
may start the frontend once "ready" is printed.
"""
import json
import os
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.impl.portal.desktop.fake"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.impl.portal.RemoteDesktop"
SESSION_IFACE = "org.freedesktop.impl.portal.Session"
KEYBOARD = 1
SETTINGS_IFACE = "org.freedesktop.impl.portal.Settings"
INPUT_SOURCES = "org.gnome.desktop.input-sources"
GNOME_NAMES = ("org.gnome.Mutter.RemoteDesktop", "org.gnome.Shell", "org.freedesktop.IBus")
IBUS = "org.freedesktop.IBus"
INPUT_CONTEXT = "org.freedesktop.IBus.InputContext"
CONTEXT_PATH = "/org/freedesktop/IBus/InputContext_1"
RELEASE_MASK = 1 << 30


class InputContext(dbus.service.Object):
    """IBus's side: every key answered "not handled", late."""

    def __init__(self, conn, delay, log):
        super().__init__(conn, CONTEXT_PATH)
        self.delay, self.log = delay, log

    @dbus.service.method(INPUT_CONTEXT, in_signature="uuu", out_signature="b",
                         async_callbacks=("reply", "error"))
    def ProcessKeyEvent(self, keyval, keycode, state, reply, error):
        if self.delay == "never":
            return
        what = "keysym 0x%x" % keyval if keyval else "keycode %d" % keycode
        pressed = 0 if state & RELEASE_MASK else 1

        def answer():
            self.log(f"answered {what} {pressed}")
            reply(False)
            return False
        GLib.timeout_add(self.delay, answer)


class TextBox(dbus.service.Object):
    """A window's text box on the accessibility bus."""

    def __init__(self, address):
        self.bus = dbus.bus.BusConnection(address)
        super().__init__(self.bus, "/org/a11y/atspi/accessible/1")
        self.length = 0

    @dbus.service.signal("org.a11y.atspi.Event.Object", signature="siiva{sv}")
    def TextChanged(self, kind, offset, length, text, properties):
        pass

    def key(self, keysym, pressed):
        if not pressed or not 0x20 <= keysym < 0x7f:
            return

        def took():
            self.TextChanged("insert", self.length, 1, dbus.String(chr(keysym), variant_level=1),
                             dbus.Dictionary({}, signature="sv"))
            self.length += 1
            return False
        GLib.timeout_add(20, took)


class Shell:
    """The Shell's side: each key goes to IBus, and its answer is written down."""

    def __init__(self, address, delay, log):
        self.ibus = dbus.bus.BusConnection(address)
        self.name = dbus.service.BusName(IBUS, self.ibus)
        self.context = InputContext(self.ibus, delay, log)
        self.shell = dbus.bus.BusConnection(address)
        self.log = log

    def key(self, what, keyval, keycode, pressed):
        if self.context.delay == "uncalled":
            return
        self.shell.call_async(IBUS, CONTEXT_PATH, INPUT_CONTEXT, "ProcessKeyEvent", "uuu",
                              (keyval, keycode, 0 if pressed else RELEASE_MASK),
                              lambda handled: None,
                              lambda e: self.log(f"failed {what} {pressed}: {e}"), timeout=120)


class Session(dbus.service.Object):
    def __init__(self, bus, path, sessions, log):
        super().__init__(bus, path)
        self.path, self.sessions, self.log = path, sessions, log
        sessions[path] = self

    @dbus.service.method(SESSION_IFACE, in_signature="", out_signature="")
    def Close(self):
        self.log("closed by the receiver")
        self.end()

    @dbus.service.signal(SESSION_IFACE, signature="")
    def Closed(self):
        pass

    def end(self):
        if self.sessions.pop(self.path, None):
            self.remove_from_connection()


class Backend(dbus.service.Object):
    def __init__(self, bus, mode, record):
        super().__init__(bus, PATH)
        self.bus, self.mode, self.record, self.sessions = bus, mode, record, {}
        self.input_method = None
        if os.environ.get("FAKE_IBUS_ADDRESS"):
            delay = os.environ.get("FAKE_IBUS_DELAY_MS", "0")
            self.input_method = Shell(os.environ["FAKE_IBUS_ADDRESS"],
                                      delay if delay in ("never", "uncalled") else int(delay), self.log)
        self.text_box = TextBox(os.environ["FAKE_A11Y_ADDRESS"]) if os.environ.get("FAKE_A11Y_ADDRESS") else None

    def log(self, line):
        with open(self.record, "a") as f:
            f.write(line + "\n")

    @dbus.service.method(IFACE, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        Session(self.bus, session_handle, self.sessions, self.log)
        self.log("session")
        return 0, {"session_id": dbus.String("fake", variant_level=1)}

    @dbus.service.method(IFACE, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectDevices(self, handle, session_handle, app_id, options):
        self.log("devices %d" % int(options.get("types", 0)))
        return 0, {}

    @dbus.service.method(IFACE, in_signature="oossa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "error"))
    def Start(self, handle, session_handle, app_id, parent_window, options, reply, error):
        if self.mode == "hold":
            self.log("holding")
            return  # the dialog stays open
        if self.mode == "deny":
            self.log("denied")
            reply(1, {})  # the user cancelled the dialog
            return
        self.log("started")
        reply(0, {"devices": dbus.UInt32(KEYBOARD, variant_level=1)})

    @dbus.service.method(IFACE, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeycode(self, session_handle, options, keycode, state):
        self.log("keycode %d %d" % (keycode, state))
        if self.input_method:
            self.input_method.key("keycode %d" % keycode, 0, keycode, state)

    @dbus.service.method(IFACE, in_signature="oa{sv}iu", out_signature="")
    def NotifyKeyboardKeysym(self, session_handle, options, keysym, state):
        self.log("keysym 0x%x %d" % (keysym, state))
        if self.input_method:
            self.input_method.key("keysym 0x%x" % keysym, keysym, 0, state)
        if self.text_box:
            self.text_box.key(keysym, state)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != IFACE:
            return {}
        return {"AvailableDeviceTypes": dbus.UInt32(KEYBOARD), "version": dbus.UInt32(1)}

    def input_sources(self):
        with open(self.record + ".sources") as f:
            given = json.load(f)
        return {key: dbus.Array([dbus.Struct(s, signature="ss") for s in given[key]], signature="(ss)")
                for key in ("sources", "mru-sources")}

    @dbus.service.method(SETTINGS_IFACE, in_signature="as", out_signature="a{sa{sv}}")
    def ReadAll(self, namespaces):
        return {INPUT_SOURCES: self.input_sources()}

    @dbus.service.method(SETTINGS_IFACE, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        if namespace != INPUT_SOURCES:
            raise dbus.exceptions.DBusException("no such setting",
                                                name="org.freedesktop.portal.Error.NotFound")
        return self.input_sources()[key]

    @dbus.service.signal(SETTINGS_IFACE, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    def sources_changed(self):
        for key, value in self.input_sources().items():
            self.SettingChanged(INPUT_SOURCES, key, value)
        self.log("sources changed")

    def close_all(self):
        for session in list(self.sessions.values()):
            session.Closed()
            session.end()
        self.log("closed by the desktop")


def main():
    mode, record = sys.argv[1:3]
    gnome = sys.argv[3:] == ["gnome"]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    backend = Backend(bus, mode, record)
    names = [dbus.service.BusName(n, bus) for n in (NAME,) + (GNOME_NAMES if gnome else ())]  # noqa: F841
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lambda: backend.close_all() or True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, lambda: backend.sources_changed() or True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
