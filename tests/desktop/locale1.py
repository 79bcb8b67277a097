#!/usr/bin/python3
"""org.freedesktop.locale1 with the keyboard layout of the test's choosing, on
the bus the desktop takes for its system bus: where GNOME's compositor reads
the layout from.

    locale1.py LAYOUT [VARIANT]
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.locale1"


class Locale(dbus.service.Object):
    def __init__(self, bus, layout, variant):
        super().__init__(bus, "/org/freedesktop/locale1")
        self.props = {
            "Locale": dbus.Array(["LANG=C.UTF-8"], signature="s"),
            "VConsoleKeymap": dbus.String(""),
            "VConsoleKeymapToggle": dbus.String(""),
            "X11Layout": dbus.String(layout),
            "X11Model": dbus.String("pc105"),
            "X11Variant": dbus.String(variant),
            "X11Options": dbus.String(""),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.props[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props if interface == IFACE else {}


def main():
    layout = sys.argv[1]
    variant = sys.argv[2] if len(sys.argv) > 2 else ""
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    Locale(bus, layout, variant)
    name = dbus.service.BusName(IFACE, bus)  # noqa: F841 (held for the run)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
