#!/usr/bin/python3
"""A stand-in desktop notification server for tests.

Owns org.freedesktop.Notifications on the session bus it is started on and
appends every Notify call to a file, one JSON object a line
({"app": ..., "summary": ..., "body": ..., "id": ..., "replaces_id": ...,
"actions": [...]}). It announces "body-markup", as most servers do, so
clients must escape text taken from mail. Ids are given as a server gives
them: a new one for each notification, the same one for a notification that
replaces one still shown (replaces_id).

A test makes the user's choice through InvokeAction(id, action_key) on the
interface org.moltbell.test.NotificationRecorder: the server then sends
ActionInvoked and closes the notification, as a server does on a click.

    notification_recorder.py RECORD_FILE
"""

import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
TEST_INTERFACE = "org.moltbell.test.NotificationRecorder"


class Recorder(dbus.service.Object):
    def __init__(self, bus, record_file):
        super().__init__(bus, PATH)
        self.record_file = record_file
        self.last_id = 0
        self.shown = set()

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "body-markup"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("recorder", "moltbell-tests", "1", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces_id, icon, summary, body, actions, hints, timeout):
        if replaces_id in self.shown:
            notification_id = int(replaces_id)
        else:
            self.last_id += 1
            notification_id = self.last_id
        self.shown.add(notification_id)
        with open(self.record_file, "a", encoding="utf-8") as out:
            out.write(json.dumps({"app": str(app), "summary": str(summary), "body": str(body),
                                  "id": notification_id, "replaces_id": int(replaces_id),
                                  "actions": [str(a) for a in actions]}) + "\n")
        return dbus.UInt32(notification_id)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        self.close(notification_id, 3)

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    def close(self, notification_id, reason):
        if notification_id in self.shown:
            self.shown.discard(notification_id)
            self.NotificationClosed(dbus.UInt32(notification_id), dbus.UInt32(reason))

    @dbus.service.method(TEST_INTERFACE, in_signature="us", out_signature="")
    def InvokeAction(self, notification_id, action_key):
        self.ActionInvoked(dbus.UInt32(notification_id), action_key)
        self.close(int(notification_id), 2)  # dismissed by the user


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    recorder = Recorder(bus, sys.argv[1])
    # The name last: a client that sees it can call at once.
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    GLib.MainLoop().run()
    del name, recorder


if __name__ == "__main__":
    main()
