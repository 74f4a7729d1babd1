#!/usr/bin/python3
"""A small X client of the tests' own, through libX11 with ctypes (no Python X bindings needed).

    x11_client.py grab     grabs Ctrl+Alt+Space on the root window (with the Caps Lock and Num Lock
                           variants), prints "held" or "failed", then keeps the grab until killed:
                           another program that holds the quick-add combination.
    x11_client.py close W  asks window W to close, as a window manager's close button does
                           (WM_DELETE_WINDOW), and exits.
    x11_client.py startup  listens on the root window for startup-notification messages, as a
                           launcher that shows a busy cursor does; prints "ready", then each message
                           (such as "remove: ID=...") on a line of its own until killed.
"""
import ctypes
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def close_window(desktop, window):
    """Asks the window to close, as a window manager would."""
    desktop.run(["/usr/bin/python3", os.path.join(HERE, "x11_client.py"), "close", str(window)])


def hold_quick_add_grab(desktop):
    """Another X client that holds Ctrl+Alt+Space; returns the process once it holds the grab."""
    proc = desktop.spawn(["/usr/bin/python3", os.path.join(HERE, "x11_client.py"), "grab"],
                         stdout=subprocess.PIPE, text=True)
    state = proc.stdout.readline().strip()
    if state != "held":
        raise RuntimeError(f"the test's own grab did not take: {state!r}")
    return proc


x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                       ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]

ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
errors = []


@ERROR_HANDLER
def record_error(display, event):
    errors.append(1)
    return 0


x.XSetErrorHandler.argtypes = [ERROR_HANDLER]
x.XSetErrorHandler.restype = ctypes.c_void_p

XK_SPACE = 0x20
CONTROL, MOD1, LOCK, MOD2 = 1 << 2, 1 << 3, 1 << 1, 1 << 4


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def grab(display):
    x.XSetErrorHandler(record_error)
    root = x.XDefaultRootWindow(display)
    code = x.XKeysymToKeycode(display, XK_SPACE)
    for extra in (0, LOCK, MOD2, LOCK | MOD2):
        x.XGrabKey(display, code, CONTROL | MOD1 | extra, root, 0, 1, 1)
    x.XSync(display, 0)
    print("failed" if errors else "held", flush=True)
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    while True:
        signal.pause()


def close(display, window):
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = window
    event.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x.XSync(display, 0)


def startup(display):
    # Each message comes in 20-byte pieces: the first as _NET_STARTUP_INFO_BEGIN, the rest as
    # _NET_STARTUP_INFO, up to a NUL byte.
    begin = x.XInternAtom(display, b"_NET_STARTUP_INFO_BEGIN", 0)
    more = x.XInternAtom(display, b"_NET_STARTUP_INFO", 0)
    x.XSelectInput(display, x.XDefaultRootWindow(display), 1 << 22)  # PropertyChangeMask
    x.XSync(display, 0)
    print("ready", flush=True)
    event, text = ClientMessage(), b""
    while True:
        x.XNextEvent(display, ctypes.byref(event))
        if event.type != 33 or event.message_type not in (begin, more):
            continue
        if event.message_type == begin:
            text = b""
        text += ctypes.string_at(ctypes.addressof(event.data), 20)
        if b"\0" in text:
            print(text.split(b"\0")[0].decode(errors="replace"), flush=True)
            text = b""


def main():
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open display")
    if sys.argv[1] == "grab":
        grab(display)
    elif sys.argv[1] == "close":
        close(display, int(sys.argv[2], 0))
    elif sys.argv[1] == "startup":
        startup(display)


if __name__ == "__main__":
    main()
