#!/usr/bin/env python3
"""The accessibility bus's two services as at-spi2-core offers them: on the
session bus org.a11y.Bus, whose GetAddress names the accessibility bus
(A11Y_ADDRESS); on that bus the registry, org.a11y.atspi.Registry, whose
RegisterEvent writes each event asked for to RECORD, a line each. Says
"ready" on its standard output once both names are taken.

    fake_a11y.py SESSION_ADDRESS A11Y_ADDRESS RECORD
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def main():
    session_address, a11y_address, record = sys.argv[1:4]
    DBusGMainLoop(set_as_default=True)
    session = dbus.bus.BusConnection(session_address)
    a11y = dbus.bus.BusConnection(a11y_address)

    class Launcher(dbus.service.Object):
        @dbus.service.method("org.a11y.Bus", in_signature="", out_signature="s")
        def GetAddress(self):
            return a11y_address

    class Registry(dbus.service.Object):
        @dbus.service.method("org.a11y.atspi.Registry", in_signature="s", out_signature="")
        def RegisterEvent(self, event):
            with open(record, "a") as f:
                f.write(event + "\n")

    names = [dbus.service.BusName("org.a11y.Bus", session),
             dbus.service.BusName("org.a11y.atspi.Registry", a11y)]
    objects = [Launcher(session, "/org/a11y/bus"), Registry(a11y, "/org/a11y/atspi/registry")]
    print("ready", flush=True)
    GLib.MainLoop().run()
    del names, objects


if __name__ == "__main__":
    main()
