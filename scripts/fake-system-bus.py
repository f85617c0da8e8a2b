#!/usr/bin/python3
"""Stand-ins for NetworkManager and logind on a private system bus (the one
in DBUS_SYSTEM_BUS_ADDRESS), for the network and power test.

  fake-system-bus.py serve LOG STATE   NetworkManager (State, Metered) and
                                       logind (Inhibit, PrepareForSleep);
                                       every event as one JSON line in LOG
  fake-system-bus.py state N           NetworkManager's State becomes N
  fake-system-bus.py metered N         its Metered becomes N
  fake-system-bus.py sleep true|false  logind announces a sleep, or the wake

Each delay lock is handed out as the write end of a pipe; its release is
seen as the hang-up of the read end, and logged with the time.
"""
import json
import os
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop

NM = "org.freedesktop.NetworkManager"
NM_PATH = "/org/freedesktop/NetworkManager"
LOGIN = "org.freedesktop.login1"
LOGIN_PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"
PROPS = "org.freedesktop.DBus.Properties"
CONTROL = "dev.halvik.FakeSystem"


def bus():
    return dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])


class Log:
    def __init__(self, path):
        self.f = open(path, "a", encoding="utf-8")

    def __call__(self, **event):
        event["t"] = time.time()
        self.f.write(json.dumps(event, ensure_ascii=False) + "\n")
        self.f.flush()


class NetworkManager(dbus.service.Object):
    def __init__(self, conn, log, state):
        super().__init__(conn, NM_PATH)
        self.log = log
        self.props = {"State": dbus.UInt32(state), "Metered": dbus.UInt32(4)}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        self.log(event="get", name=name)
        return self.props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props

    @dbus.service.signal(NM, signature="u")
    def StateChanged(self, state):
        pass

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def change(self, name, value):
        self.props[name] = dbus.UInt32(value)
        self.log(event="set", name=name, value=value)
        if name == "State":
            self.StateChanged(dbus.UInt32(value))
        self.PropertiesChanged(NM, {name: dbus.UInt32(value)}, [])


class Login(dbus.service.Object):
    def __init__(self, conn, log):
        super().__init__(conn, LOGIN_PATH)
        self.log, self.count = log, 0

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        from gi.repository import GLib

        self.count += 1
        n = self.count
        r, w = os.pipe()
        self.log(event="inhibit", id=n, what=what, who=who, why=why, mode=mode)

        def released(fd, condition):
            self.log(event="released", id=n)
            os.close(fd)
            return False

        GLib.io_add_watch(r, GLib.IO_HUP | GLib.IO_ERR, released)
        fd = dbus.types.UnixFd(w)  # a copy of its own
        os.close(w)
        return fd

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, going):
        pass


class Control(dbus.service.Object):
    def __init__(self, conn, nm, login, log):
        super().__init__(conn, "/control")
        self.nm, self.login, self.log = nm, login, log

    @dbus.service.method(CONTROL, in_signature="su")
    def Set(self, name, value):
        self.nm.change(name, value)

    @dbus.service.method(CONTROL, in_signature="b")
    def Sleep(self, going):
        self.log(event="sleep", going=bool(going))
        self.login.PrepareForSleep(going)


def serve(path, state):
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    conn = bus()
    log = Log(path)
    nm = NetworkManager(conn, log, state)
    login = Login(conn, log)
    Control(conn, nm, login, log)
    names = [dbus.service.BusName(name, conn) for name in (NM, LOGIN, CONTROL)]  # kept while serving
    log(event="ready")
    GLib.MainLoop().run()
    del names


def control():
    return dbus.Interface(bus().get_object(CONTROL, "/control", introspect=False), CONTROL)


def main():
    cmd = sys.argv[1]
    if cmd == "serve":
        serve(sys.argv[2], int(sys.argv[3]))
    elif cmd == "state":
        control().Set("State", dbus.UInt32(int(sys.argv[2])))
    elif cmd == "metered":
        control().Set("Metered", dbus.UInt32(int(sys.argv[2])))
    elif cmd == "sleep":
        control().Sleep(sys.argv[2] == "true")
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
