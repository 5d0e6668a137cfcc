#!/usr/bin/python3
# What window tests need from a second X client, on $DISPLAY:
#   xsend.py map-keys              put eacute/Eacute and Multi_key on spare key codes
#   xsend.py delete WINDOW         WM_DELETE_WINDOW, as a window manager sends it
#   xsend.py property WINDOW       a PropertyNotify (type 28) sent to the
#                                  window's creator, an event it never selected
#   xsend.py grab-status           prints the result of grabbing the pointer
#                                  (0 free, 1 already grabbed by another client)
import sys

from Xlib import X, XK, display, protocol

d = display.Display()
command = sys.argv[1]
if command == "map-keys":
    first = d.display.info.min_keycode
    codes = d.get_keyboard_mapping(first, d.display.info.max_keycode - first + 1)
    spare = [i + first for i, symbols in enumerate(codes) if not any(symbols)][-2:]
    d.change_keyboard_mapping(spare[0], [(XK.XK_eacute, XK.XK_Eacute)])
    d.change_keyboard_mapping(spare[1], [(XK.XK_Multi_key, XK.XK_Multi_key)])
elif command == "grab-status":
    root = d.screen().root
    status = root.grab_pointer(False, X.ButtonPressMask, X.GrabModeAsync, X.GrabModeAsync,
                               X.NONE, X.NONE, X.CurrentTime)
    print(status)
    if status == X.GrabSuccess:
        d.ungrab_pointer(X.CurrentTime)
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
