#!/usr/bin/python3
"""Drives the case's GNOME Shell over its session bus, as a user and as an onlooker.

  gnome_session.py eval CODE          prints what CODE (JavaScript, run in the shell) gives,
                                      as JSON; exits 1 when it throws
  gnome_session.py screenshot FILE    saves the screen as a PNG
  gnome_session.py keys COMBO…        presses each COMBO in turn: keysym names joined by "+",
                                      held in order and let go in reverse ("Super_L+Up")
  gnome_session.py click X Y [N]      moves the pointer to (X, Y) of the screen and clicks
                                      the left button N times (1)

Keys and the pointer go through mutter's remote desktop interface, one session a call, as a
remote desktop client sends them: the events reach the shell and the windows as a user's.
"""
import json
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib  # noqa: E402

SHELL = "org.gnome.Shell"
REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"
BUTTON_LEFT = 0x110  # evdev's BTN_LEFT
# A hand's pace between one move or press and the next, well inside a double click's time.
HAND = 0.06


def call(bus, name, path, interface, method, args=None, reply=None):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 30000, None)


def shell_eval(bus, code):
    ok, result = call(bus, SHELL, "/com/quolta/e2e/Shell", "com.quolta.e2e.Shell", "Eval",
                      GLib.Variant("(s)", (code,)), "(bs)").unpack()
    return ok, result


class RemoteDesktop:
    def __init__(self, bus):
        self.bus = bus
        (self.path,) = call(bus, REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop", REMOTE_DESKTOP,
                            "CreateSession", None, "(o)").unpack()
        self.session("Start")

    def session(self, method, signature=None, *args):
        call(self.bus, REMOTE_DESKTOP, self.path, REMOTE_DESKTOP + ".Session", method,
             GLib.Variant(signature, args) if signature else None)

    def key(self, name, pressed):
        keysym = Gdk.keyval_from_name(name)
        if keysym in (0, 0xFFFFFF):
            raise SystemExit(f"gnome_session: no key named {name}")
        self.session("NotifyKeyboardKeysym", "(ub)", keysym, pressed)
        time.sleep(HAND)

    def move_to(self, x, y):
        # Relative moves are not accelerated: from the bottom right corner, where a move
        # far past it stops, the pointer lands exactly on (x, y). (Not from the top left
        # one: that is the shell's hot corner.)
        ok, size = shell_eval(self.bus, "[global.screen_width, global.screen_height]")
        if not ok:
            raise SystemExit(f"gnome_session: no screen size: {size}")
        width, height = json.loads(size)
        self.session("NotifyPointerMotionRelative", "(dd)", 100000.0, 100000.0)
        self.session("NotifyPointerMotionRelative", "(dd)", float(x - (width - 1)), float(y - (height - 1)))
        # Pressed only once the shell has the pointer there: a press that overtakes the
        # move lands where the pointer was.
        deadline = time.monotonic() + 30
        while json.loads(shell_eval(self.bus, "global.get_pointer().slice(0, 2)")[1]) != [x, y]:
            if time.monotonic() > deadline:
                raise SystemExit(f"gnome_session: the pointer did not reach {x},{y}")
            time.sleep(0.05)
        time.sleep(HAND)

    def button(self, pressed):
        self.session("NotifyPointerButton", "(ib)", BUTTON_LEFT, pressed)
        time.sleep(HAND)

    def stop(self):
        self.session("Stop")


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    command, args = argv[1], argv[2:]
    if command == "eval" and len(args) == 1:
        ok, result = shell_eval(bus, args[0])
        print(result)
        return 0 if ok else 1
    if command == "screenshot" and len(args) == 1:
        call(bus, SHELL, "/com/quolta/e2e/Shell", "com.quolta.e2e.Shell", "Screenshot",
             GLib.Variant("(s)", (args[0],)))
        return 0
    if command == "keys" and args:
        desktop = RemoteDesktop(bus)
        for combo in args:
            names = combo.split("+")
            for name in names:
                desktop.key(name, True)
            for name in reversed(names):
                desktop.key(name, False)
        desktop.stop()
        return 0
    if command == "click" and len(args) in (2, 3):
        desktop = RemoteDesktop(bus)
        desktop.move_to(int(args[0]), int(args[1]))
        for _ in range(int(args[2]) if len(args) == 3 else 1):
            desktop.button(True)
            desktop.button(False)
        desktop.stop()
        return 0
    raise SystemExit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
