#!/usr/bin/python3
# What window tests need from a second X client, on $DISPLAY:
#   xsend.py map-eacute            put eacute/Eacute on a spare key code
#   xsend.py delete WINDOW         WM_DELETE_WINDOW, as a window manager sends it
#   xsend.py property WINDOW       a PropertyNotify (type 28) sent to the
#                                  window's creator, an event it never selected
import sys

from Xlib import X, XK, display, protocol

d = display.Display()
command = sys.argv[1]
if command == "map-eacute":
    first = d.display.info.min_keycode
    codes = d.get_keyboard_mapping(first, d.display.info.max_keycode - first + 1)
    spare = max(i for i, symbols in enumerate(codes) if not any(symbols)) + first
    d.change_keyboard_mapping(spare, [(XK.XK_eacute, XK.XK_Eacute)])
else:
    window = d.create_resource_object("window", int(sys.argv[2], 0))
    protocols = d.intern_atom("WM_PROTOCOLS")
    if command == "delete":
        event = protocol.event.ClientMessage(
            window=window, client_type=protocols,
            data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    elif command == "property":
        event = protocol.event.PropertyNotify(window=window, atom=protocols, time=0,
                                              state=X.PropertyNewValue)
    else:
        sys.exit("xsend.py: unknown command: " + command)
    window.send_event(event, event_mask=0)
d.sync()
