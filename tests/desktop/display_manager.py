#!/usr/bin/python3
"""A display manager on the bus the desktop takes for its system bus: GNOME
Shell keeps a lock screen only when one of a recent enough version runs. Its
lock screen asks it for a way to check the password, which it never gives, so
the lock screen stays up, as one whose user has not typed the password yet.

    display_manager.py
"""
import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.gnome.DisplayManager"
MANAGER = "org.gnome.DisplayManager.Manager"


class Manager(dbus.service.Object):
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"Version": dbus.String("43.0")} if interface == MANAGER else {}

    @dbus.service.method(MANAGER, in_signature="a{sv}", out_signature="")
    def RegisterSession(self, details):
        pass

    @dbus.service.method(MANAGER, in_signature="s", out_signature="s",
                         async_callbacks=("reply", "error"))
    def OpenReauthenticationChannel(self, username, reply, error):
        pass  # never answered: the password is never checked


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = Manager(bus, "/org/gnome/DisplayManager/Manager")
    name = dbus.service.BusName(NAME, bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del keep, name


if __name__ == "__main__":
    main()
