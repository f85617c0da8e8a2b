#!/usr/bin/python3
"""A stand-in for the desktop's tray host and notification service on the
session bus, for the window tests.

  fake-desktop-bus.py serve LOG        StatusNotifierWatcher + Notifications;
                                       every event as one JSON line in LOG
  fake-desktop-bus.py click-tray LABEL clicks the tray item's menu entry
  fake-desktop-bus.py menu             prints the visible menu labels
  fake-desktop-bus.py click-notice ID  clicks a notification (its default action)
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
NOTIFY = "org.freedesktop.Notifications"
CONTROL = "dev.halvik.FakeDesktop"


class Log:
    def __init__(self, path):
        self.f = open(path, "a", encoding="utf-8")

    def __call__(self, **event):
        self.f.write(json.dumps(event, ensure_ascii=False) + "\n")
        self.f.flush()


class Watcher(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus, self.log, self.items = bus, log, []

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        key = name + path
        if key not in self.items:
            self.items.append(key)
        self.log(event="registered", name=name, path=path)
        self.StatusNotifierItemRegistered(key)
        item = self.bus.get_object(name, path, introspect=False)
        props = dbus.Interface(item, "org.freedesktop.DBus.Properties")

        def icon(*_):
            props.Get(ITEM, "IconName", reply_handler=lambda v: self.log(event="icon", name=str(v)),
                      error_handler=lambda e: self.log(event="error", text=str(e)))

        self.bus.add_signal_receiver(icon, "NewIcon", ITEM, name, path)
        icon()

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, key):
        pass

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": True,
            "ProtocolVersion": dbus.Int32(0),
        }


class Notifications(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log, self.next = log, 0

    @dbus.service.method(NOTIFY, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.next += 1
        self.log(event="notify", id=self.next, app=str(app), summary=str(summary), body=str(body),
                 actions=[str(a) for a in actions])
        return self.next

    @dbus.service.method(NOTIFY, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NOTIFY, out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "kavra-tests", "1", "1.2")

    @dbus.service.method(NOTIFY, in_signature="u")
    def CloseNotification(self, nid):
        self.log(event="close", id=int(nid))

    @dbus.service.signal(NOTIFY, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.method(CONTROL, in_signature="u")
    def Click(self, nid):
        self.ActionInvoked(nid, "default")


def serve(path):
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    log = Log(path)
    names = [dbus.service.BusName(WATCHER, bus), dbus.service.BusName(NOTIFY, bus)]
    objects = [Watcher(bus, log), Notifications(bus, log)]
    log(event="ready")
    GLib.MainLoop().run()
    del names, objects


def tray_menu(bus):
    watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
    items = watcher.Get(WATCHER, "RegisteredStatusNotifierItems",
                        dbus_interface="org.freedesktop.DBus.Properties")
    key = str(items[-1])
    slash = key.index("/")
    name, path = key[:slash], key[slash:]
    item = bus.get_object(name, path)
    menu_path = item.Get(ITEM, "Menu", dbus_interface="org.freedesktop.DBus.Properties")
    menu = bus.get_object(name, menu_path)
    _, layout = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
    entries = []
    for child in layout[2]:
        cid, props = int(child[0]), child[1]
        if props.get("visible", True) and "label" in props:
            entries.append((cid, str(props["label"])))
    return menu, entries


def main():
    cmd = sys.argv[1]
    if cmd == "serve":
        serve(sys.argv[2])
        return 0
    bus = dbus.SessionBus()
    if cmd == "menu":
        _, entries = tray_menu(bus)
        print("\n".join(label for _, label in entries))
        return 0
    if cmd == "click-tray":
        menu, entries = tray_menu(bus)
        for cid, label in entries:
            if label == sys.argv[2]:
                menu.Event(cid, "clicked", dbus.Int32(0), dbus.UInt32(0),
                           dbus_interface="com.canonical.dbusmenu")
                return 0
        print("no visible entry %r in %r" % (sys.argv[2], entries), file=sys.stderr)
        return 1
    if cmd == "click-notice":
        service = bus.get_object(NOTIFY, "/org/freedesktop/Notifications")
        service.Click(dbus.UInt32(int(sys.argv[2])), dbus_interface=CONTROL)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
