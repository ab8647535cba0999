#!/usr/bin/python3
"""Reads a dbusmenu through libdbusmenu-glib's client, as libdbusmenu-based tray
hosts do, prints one line per item (type|label|enabled|visible), then clicks
the item whose label is CLICK.

Usage: dbusmenu_client.py BUS_NAME OBJECT_PATH CLICK
"""
import sys

import gi

gi.require_version("Dbusmenu", "0.4")
from gi.repository import Dbusmenu, GLib  # noqa: E402

name, path, click = sys.argv[1:4]
client = Dbusmenu.Client.new(name, path)
loop = GLib.MainLoop()
status = {"code": 1}


def on_layout(_client):
    root = client.get_root()
    children = root.get_children() if root else []
    if not children:
        return
    target = None
    for item in children:
        label = item.property_get("label") or ""
        print("%s|%s|%d|%d" % (item.property_get("type") or "standard", label,
                               item.property_get_bool("enabled"), item.property_get_bool("visible")))
        if label == click:
            target = item
    sys.stdout.flush()
    if target is not None:
        target.handle_event("clicked", GLib.Variant("i", 0), 0)
        status["code"] = 0
    # Give the event time to leave before the process ends.
    GLib.timeout_add(1000, loop.quit)
    client.disconnect(handler)


def give_up():
    loop.quit()
    return False


handler = client.connect("layout-updated", on_layout)
GLib.timeout_add_seconds(15, give_up)
loop.run()
sys.exit(status["code"])
