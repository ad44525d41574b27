#!/usr/bin/env python3
"""click_window.py TITLE X Y: presses and releases the left mouse button at X, Y inside the shown
top-level X window titled TITLE (through the XTEST extension), as a person's click does. Exit
status 1 when there is no such window."""
import sys

from Xlib import X, display
from Xlib.ext import xtest


def find(d, title):
    net_wm_name = d.intern_atom("_NET_WM_NAME")
    utf8 = d.intern_atom("UTF8_STRING")
    for w in d.screen().root.query_tree().children:
        try:
            if w.get_attributes().map_state != X.IsViewable:
                continue
            prop = w.get_full_property(net_wm_name, utf8)
            name = prop.value.decode("utf-8", "replace") if prop else (w.get_wm_name() or "")
        except Exception:  # the window went away meanwhile
            continue
        if name == title:
            return w
    return None


def main():
    title, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    d = display.Display()
    w = find(d, title)
    if w is None:
        return 1
    origin = w.translate_coords(d.screen().root, 0, 0)
    xtest.fake_input(d, X.MotionNotify, x=x - origin.x, y=y - origin.y)
    d.sync()
    xtest.fake_input(d, X.ButtonPress, 1)
    d.sync()
    xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()
    return 0


if __name__ == "__main__":
    sys.exit(main())
