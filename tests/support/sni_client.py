#!/usr/bin/python3
"""Drives a StatusNotifierItem (the D-Bus tray icon protocol) as a tray host
would: lists the registered items, activates one, reads its tooltip, and
reads or clicks its exported menu (com.canonical.dbusmenu).

    sni_client.py items
    sni_client.py activate ITEM [TIMES [PAUSE_MS]]
    sni_client.py tooltip ITEM
    sni_client.py menu ITEM                    one line per item: id, enabled, label
    sni_client.py click ITEM LABEL             sends the "clicked" event

ITEM is an entry of the watcher's list ("service/path" or "service").
Runs on the session bus of its environment.
"""

import sys
import time

import dbus

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"


def split_item(entry):
    if "/" in entry:
        service, path = entry.split("/", 1)
        return service, "/" + path
    return entry, "/StatusNotifierItem"


def item_object(bus, entry):
    service, path = split_item(entry)
    return service, bus.get_object(service, path)


def props(obj, iface):
    return dbus.Interface(obj, "org.freedesktop.DBus.Properties")


def walk(layout, out, depth=0):
    item_id, properties, children = layout
    label = str(properties.get("label", ""))
    kind = str(properties.get("type", ""))
    enabled = bool(properties.get("enabled", True))
    visible = bool(properties.get("visible", True))
    if item_id != 0 and visible:
        out.append((int(item_id), enabled, "-" if kind == "separator" else label, depth))
    for child in children:
        walk(child, out, depth + 1)


def menu_items(bus, entry):
    service, obj = item_object(bus, entry)
    menu_path = props(obj, ITEM_IFACE).Get(ITEM_IFACE, "Menu")
    menu = dbus.Interface(bus.get_object(service, menu_path), MENU_IFACE)
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    out = []
    walk(layout, out)
    return menu, out


def main(argv):
    bus = dbus.SessionBus()
    command = argv[1]
    if command == "items":
        watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
        for entry in props(watcher, WATCHER).Get(WATCHER, "RegisteredStatusNotifierItems"):
            print(entry)
        return 0
    entry = argv[2]
    if command == "activate":
        times = int(argv[3]) if len(argv) > 3 else 1
        pause = int(argv[4]) if len(argv) > 4 else 0
        _, obj = item_object(bus, entry)
        item = dbus.Interface(obj, ITEM_IFACE)
        for n in range(times):
            if n:
                time.sleep(pause / 1000.0)
            item.Activate(10, 10)
        return 0
    if command == "tooltip":
        _, obj = item_object(bus, entry)
        tip = props(obj, ITEM_IFACE).Get(ITEM_IFACE, "ToolTip")
        print(str(tip[2]))
        print(str(tip[3]))
        return 0
    if command == "menu":
        _, items = menu_items(bus, entry)
        for item_id, enabled, label, depth in items:
            print("%d\t%d\t%d\t%s" % (item_id, 1 if enabled else 0, depth, label))
        return 0
    if command == "click":
        menu, items = menu_items(bus, entry)
        for item_id, _, label, _ in items:
            if label.replace("&", "") == argv[3]:
                menu.Event(item_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
                return 0
        print("no item " + argv[3], file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
