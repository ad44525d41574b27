#!/usr/bin/env python3
"""close_window.py TITLE: asks each shown top-level X window titled TITLE to close
(WM_DELETE_WINDOW), as a window manager's close button does. Exit status 1 when there is none."""
import sys

from Xlib import X, display, protocol


def main():
    title = sys.argv[1]
    d = display.Display()
    root = d.screen().root
    net_wm_name = d.intern_atom("_NET_WM_NAME")
    utf8 = d.intern_atom("UTF8_STRING")
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    found = 0
    for w in root.query_tree().children:
        try:
            if w.get_attributes().map_state != X.IsViewable:
                continue
            prop = w.get_full_property(net_wm_name, utf8)
            name = prop.value.decode("utf-8", "replace") if prop else (w.get_wm_name() or "")
        except Exception:  # the window went away meanwhile
            continue
        if name != title:
            continue
        event = protocol.event.ClientMessage(
            window=w, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(event, event_mask=X.NoEventMask)
        found += 1
    d.flush()
    return 0 if found else 1


if __name__ == "__main__":
    sys.exit(main())
