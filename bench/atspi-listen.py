#!/usr/bin/python3
# A screen reader's ear on the accessibility bus: registers with the AT-SPI registry for every
# object, window and focus event (as Orca does, so that applications send them), and asks the
# source of each event its role, name and states, as a screen reader does before it speaks. On
# SIGTERM it writes how many events came to the file named by its argument.
#   atspi-listen.py COUNT_FILE      prints "ready" once registered
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib

count_file = sys.argv[1]
session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                            GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
events = 0


def heard(connection, sender, path, interface, signal, parameters):
    global events
    events += 1
    for method, args in (("GetRole", None), ("GetState", None)):
        connection.call(sender, path, "org.a11y.atspi.Accessible", method, args, None, Gio.DBusCallFlags.NONE, 10000,
                        None, None)
    connection.call(sender, path, "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")), None, Gio.DBusCallFlags.NONE, 10000,
                    None, None)


for interface in ("org.a11y.atspi.Event.Object", "org.a11y.atspi.Event.Window", "org.a11y.atspi.Event.Focus"):
    bus.signal_subscribe(None, interface, None, None, None, Gio.DBusSignalFlags.NONE, heard)
for kind in ("object:", "window:", "focus:"):
    bus.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry", "RegisterEvent",
                  GLib.Variant("(s)", (kind,)), None, Gio.DBusCallFlags.NONE, 10000, None)
loop = GLib.MainLoop()


def stop(*_):
    with open(count_file, "w") as f:
        f.write("%d\n" % events)
    loop.quit()
    return False


GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, stop)
print("ready", flush=True)
loop.run()
