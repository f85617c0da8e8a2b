#!/usr/bin/python3
"""A stand-in for the desktop portal's proxy resolver on the session bus
(the one in DBUS_SESSION_BUS_ADDRESS), for the proxy test.

  fake-proxy-portal.py PAC_URL LOG

Lookup(url) fetches the PAC file at PAC_URL afresh, evaluates its
FindProxyForURL with node (the usual helper functions included) and answers
as the portal does: "http://host:port", "socks://host:port", "direct://".
Every lookup goes to LOG as one JSON line.
"""
import json
import subprocess
import sys
import urllib.parse
import urllib.request

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop

RESOLVER = "org.freedesktop.portal.ProxyResolver"

# The PAC helpers a proxy script usually calls. Name lookups never leave
# the machine: only literal addresses and "localhost" resolve.
HELPERS = r"""
const [pac, url, host] = JSON.parse(process.argv[1]);
function isPlainHostName(h) { return h.indexOf(".") < 0; }
function dnsDomainIs(h, d) { return h.length >= d.length && h.slice(-d.length) === d; }
function localHostOrDomainIs(h, d) { return h === d || d.indexOf(h + ".") === 0; }
function dnsResolve(h) {
  if (h === "localhost") return "127.0.0.1";
  return /^\d+\.\d+\.\d+\.\d+$/.test(h) ? h : null;
}
function isResolvable(h) { return dnsResolve(h) !== null; }
function myIpAddress() { return "127.0.0.1"; }
function dnsDomainLevels(h) { return h.split(".").length - 1; }
function shExpMatch(s, p) {
  const re = p.replace(/[.+^${}()|[\]\\]/g, "\\$&").replace(/\*/g, ".*").replace(/\?/g, ".");
  return new RegExp("^" + re + "$").test(s);
}
function isInNet(h, pattern, mask) {
  const ip = dnsResolve(h);
  if (!ip) return false;
  const n = (a) => a.split(".").reduce((x, y) => x * 256 + Number(y), 0);
  const m = n(mask);
  return (n(ip) & m) >>> 0 === (n(pattern) & m) >>> 0;
}
function weekdayRange() { return true; }
function dateRange() { return true; }
function timeRange() { return true; }
eval(pac);
process.stdout.write(String(FindProxyForURL(url, host)));
"""


def answer(result):
    out = []
    for part in result.split(";"):
        words = part.split()
        if not words:
            continue
        kind = words[0].upper()
        if kind == "DIRECT":
            out.append("direct://")
        elif kind in ("PROXY", "HTTP") and len(words) > 1:
            out.append("http://" + words[1])
        elif kind == "HTTPS" and len(words) > 1:
            out.append("https://" + words[1])
        elif kind.startswith("SOCKS") and len(words) > 1:
            out.append(("socks5" if kind == "SOCKS5" else "socks") + "://" + words[1])
    return out or ["direct://"]


class Resolver(dbus.service.Object):
    def __init__(self, conn, pac_url, log):
        super().__init__(conn, "/org/freedesktop/portal/desktop")
        self.pac_url, self.log = pac_url, log

    @dbus.service.method(RESOLVER, in_signature="s", out_signature="as")
    def Lookup(self, url):
        pac = urllib.request.urlopen(self.pac_url, timeout=5).read().decode("utf-8")
        host = urllib.parse.urlsplit(url).hostname or ""
        result = subprocess.run(["node", "-e", HELPERS, json.dumps([pac, url, host])],
                                capture_output=True, text=True, timeout=10).stdout
        proxies = answer(result)
        self.log.write(json.dumps({"url": url, "pac": result, "answer": proxies}) + "\n")
        self.log.flush()
        return proxies


def main():
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    conn = dbus.SessionBus()
    log = open(sys.argv[2], "a", encoding="utf-8")
    Resolver(conn, sys.argv[1], log)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", conn)
    log.write(json.dumps({"ready": True}) + "\n")
    log.flush()
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
