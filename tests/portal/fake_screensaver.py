#!/usr/bin/env python3
"""A desktop's screen saver service on the session bus, as GNOME Shell
(org.gnome.Shell.ScreenShield, and its relay org.gnome.ScreenSaver) or KDE
Plasma (org.freedesktop.ScreenSaver) offers it: GetActive answers `locked` or
`unlocked`, or never answers (`silent`). `logind`: the login manager's
session object on the bus of DBUS_SYSTEM_BUS_ADDRESS, whose LockedHint says
`locked` or `unlocked` (a locker that hands the screen to the greeter sets it).

    fake_screensaver.py gnome-shell|gnome|kde|logind locked|unlocked|silent
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAMES = {
    "gnome-shell": ("org.gnome.Shell.ScreenShield", "/org/gnome/ScreenSaver"),
    "gnome": ("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"),
    "kde": ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"),
    "logind": ("org.freedesktop.login1", "/org/freedesktop/login1/session/auto"),
}


def main():
    desktop, state = sys.argv[1], sys.argv[2]
    name, path = NAMES[desktop]
    DBusGMainLoop(set_as_default=True)
    if desktop == "logind":
        bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])

        class Session(dbus.service.Object):
            @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss",
                                 out_signature="v", async_callbacks=("reply", "error"))
            def Get(self, interface, prop, reply, error):
                if state != "silent" and interface == "org.freedesktop.login1.Session" and \
                        prop == "LockedHint":
                    reply(dbus.Boolean(state == "locked"))

        keep = Session(bus, path)
        owned = dbus.service.BusName(name, bus)
        print("ready", flush=True)
        GLib.MainLoop().run()
        return
    bus = dbus.SessionBus()

    class ScreenSaver(dbus.service.Object):
        @dbus.service.method("org.gnome.ScreenSaver" if desktop.startswith("gnome") else name,
                             out_signature="b", async_callbacks=("reply", "error"))
        def GetActive(self, reply, error):
            if state != "silent":
                reply(state == "locked")

    keep = ScreenSaver(bus, path)
    owned = dbus.service.BusName(name, bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del keep, owned


main()
