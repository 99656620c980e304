#!/usr/bin/env python3
# A window that counts what the X server's Present extension completes for it, a line a second:
#   present_probe.py msc TITLE      asks for each next MSC (PresentNotifyMSC at the last completion's + 1)
#   present_probe.py pixmap TITLE   presents a pixmap each time the last one completed
#   present_probe.py msc-on WINDOW  asks for each next MSC of another client's window (an id, as xwininfo
#                                   gives it), which goes on drawing as it does
#   present_probe.py pixmap-on WINDOW  presents a pixmap on it each time the last one completed, with an
#                                   empty update region: nothing of what it shows changes
# Each line: the second, completions in it, the MSC at its first and last completion, and how they
# completed (copy, flip, skip, suboptimal copy; NotifyMSC for the first kind). Each completion that came
# more than 25 ms after the one before writes a line to stderr: its time (Python's time.monotonic) and
# that wait, in seconds. Used by known_limits.sh, through libxcb, libxcb-present and libxcb-xfixes alone
# (ctypes: no development files needed).
import ctypes
import select
import sys
import time

xcb = ctypes.CDLL("libxcb.so.1")
present = ctypes.CDLL("libxcb-present.so.0")
xfixes = ctypes.CDLL("libxcb-xfixes.so.0")
libc = ctypes.CDLL("libc.so.6")


class ScreenIterator(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("rem", ctypes.c_int), ("index", ctypes.c_int)]


class Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


class ExtensionReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("pad", ctypes.c_uint8), ("sequence", ctypes.c_uint16),
                ("length", ctypes.c_uint32), ("present", ctypes.c_uint8), ("major_opcode", ctypes.c_uint8),
                ("first_event", ctypes.c_uint8), ("first_error", ctypes.c_uint8)]


# As libxcb hands it over: the event's first 32 bytes, the full sequence number libxcb puts after them,
# then the rest of the event.
class CompleteNotify(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("response_type", ctypes.c_uint8), ("extension", ctypes.c_uint8), ("sequence", ctypes.c_uint16),
                ("length", ctypes.c_uint32), ("event_type", ctypes.c_uint16), ("kind", ctypes.c_uint8),
                ("mode", ctypes.c_uint8), ("event", ctypes.c_uint32), ("window", ctypes.c_uint32),
                ("serial", ctypes.c_uint32), ("ust", ctypes.c_uint64), ("full_sequence", ctypes.c_uint32),
                ("msc", ctypes.c_uint64)]


U32, U64 = ctypes.c_uint32, ctypes.c_uint64
xcb.xcb_connect.restype = ctypes.c_void_p
xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
xcb.xcb_connection_has_error.argtypes = [ctypes.c_void_p]
xcb.xcb_get_setup.restype = ctypes.c_void_p
xcb.xcb_get_setup.argtypes = [ctypes.c_void_p]
xcb.xcb_setup_roots_iterator.restype = ScreenIterator
xcb.xcb_setup_roots_iterator.argtypes = [ctypes.c_void_p]
xcb.xcb_generate_id.restype = U32
xcb.xcb_generate_id.argtypes = [ctypes.c_void_p]
xcb.xcb_create_window.restype = Cookie
xcb.xcb_create_window.argtypes = [ctypes.c_void_p, ctypes.c_uint8, U32, U32, ctypes.c_int16, ctypes.c_int16,
                                  ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint16, U32, U32,
                                  ctypes.c_void_p]
xcb.xcb_change_property.restype = Cookie
xcb.xcb_change_property.argtypes = [ctypes.c_void_p, ctypes.c_uint8, U32, U32, U32, ctypes.c_uint8, U32,
                                    ctypes.c_char_p]
xcb.xcb_map_window.restype = Cookie
xcb.xcb_map_window.argtypes = [ctypes.c_void_p, U32]
xcb.xcb_create_pixmap.restype = Cookie
xcb.xcb_create_pixmap.argtypes = [ctypes.c_void_p, ctypes.c_uint8, U32, U32, ctypes.c_uint16, ctypes.c_uint16]
xcb.xcb_flush.argtypes = [ctypes.c_void_p]
xcb.xcb_get_file_descriptor.argtypes = [ctypes.c_void_p]
xcb.xcb_poll_for_event.restype = ctypes.c_void_p
xcb.xcb_poll_for_event.argtypes = [ctypes.c_void_p]
xcb.xcb_get_extension_data.restype = ctypes.POINTER(ExtensionReply)
xcb.xcb_get_extension_data.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
present.xcb_present_query_version.restype = Cookie
present.xcb_present_query_version.argtypes = [ctypes.c_void_p, U32, U32]
present.xcb_present_query_version_reply.restype = ctypes.c_void_p
present.xcb_present_query_version_reply.argtypes = [ctypes.c_void_p, Cookie, ctypes.c_void_p]
present.xcb_present_select_input.restype = Cookie
present.xcb_present_select_input.argtypes = [ctypes.c_void_p, U32, U32, U32]
present.xcb_present_notify_msc.restype = Cookie
present.xcb_present_notify_msc.argtypes = [ctypes.c_void_p, U32, U32, U64, U64, U64]
present.xcb_present_pixmap.restype = Cookie
present.xcb_present_pixmap.argtypes = [ctypes.c_void_p, U32, U32, U32, U32, U32, ctypes.c_int16, ctypes.c_int16,
                                       U32, U32, U32, U32, U64, U64, U64, U32, ctypes.c_void_p]
xfixes.xcb_xfixes_query_version.restype = Cookie
xfixes.xcb_xfixes_query_version.argtypes = [ctypes.c_void_p, U32, U32]
xfixes.xcb_xfixes_query_version_reply.restype = ctypes.c_void_p
xfixes.xcb_xfixes_query_version_reply.argtypes = [ctypes.c_void_p, Cookie, ctypes.c_void_p]
xfixes.xcb_xfixes_create_region.restype = Cookie
xfixes.xcb_xfixes_create_region.argtypes = [ctypes.c_void_p, U32, U32, ctypes.c_void_p]
libc.free.argtypes = [ctypes.c_void_p]

GENERIC_EVENT, COMPLETE_NOTIFY, COMPLETE_NOTIFY_MASK = 35, 1, 2
MODES = {0: "copy", 1: "flip", 2: "skip", 3: "suboptimal copy"}
SIZE = 200


def main():
    what, title = sys.argv[1], sys.argv[2].encode()
    c = xcb.xcb_connect(None, None)
    if xcb.xcb_connection_has_error(c):
        sys.exit("X11: present_probe cannot connect to the display")
    screen = ctypes.cast(xcb.xcb_setup_roots_iterator(xcb.xcb_get_setup(c)).data, ctypes.POINTER(U32))
    root, depth = screen[0], ctypes.cast(screen, ctypes.POINTER(ctypes.c_uint8))[38]
    if what in ("msc-on", "pixmap-on"):
        window = int(sys.argv[2], 0)
    else:
        window = xcb.xcb_generate_id(c)
    # A background of its own, which the server paints: a window that never drew would give its
    # compositor nothing to show.
    white = (U32 * 1)(screen[2])
    if what not in ("msc-on", "pixmap-on"):
        xcb.xcb_create_window(c, 0, window, root, 0, 0, SIZE, SIZE, 0, 1, 0, 2, white)  # CWBackPixel
        xcb.xcb_change_property(c, 0, window, 39, 31, 8, len(title), title)  # WM_NAME, STRING
        xcb.xcb_map_window(c, window)
    reply = present.xcb_present_query_version_reply(c, present.xcb_present_query_version(c, 1, 2), None)
    if not reply:
        sys.exit("X11: the server has no Present extension")
    libc.free(reply)
    opcode = xcb.xcb_get_extension_data(c, ctypes.addressof(ctypes.c_char.in_dll(present, "xcb_present_id")))
    opcode = opcode.contents.major_opcode
    present.xcb_present_select_input(c, xcb.xcb_generate_id(c), window, COMPLETE_NOTIFY_MASK)
    pixmap = xcb.xcb_generate_id(c)
    xcb.xcb_create_pixmap(c, depth, pixmap, window, SIZE, SIZE)
    update = 0  # None: the whole pixmap
    if what == "pixmap-on":
        reply = xfixes.xcb_xfixes_query_version_reply(c, xfixes.xcb_xfixes_query_version(c, 5, 0), None)
        if not reply:
            sys.exit("X11: the server has no XFixes extension")
        libc.free(reply)
        update = xcb.xcb_generate_id(c)
        xfixes.xcb_xfixes_create_region(c, update, 0, None)
    serial = 1

    def ask(msc):
        if what.startswith("msc"):
            present.xcb_present_notify_msc(c, window, serial, msc + 1 if msc else 0, 0, 0)
        else:
            present.xcb_present_pixmap(c, window, pixmap, serial, 0, update, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, None)
        xcb.xcb_flush(c)

    ask(0)
    fd = xcb.xcb_get_file_descriptor(c)
    start = time.monotonic()
    second, count, first, last, modes, previous = 0, 0, None, None, {}, start
    while True:
        now = time.monotonic()
        if now - start >= second + 1:
            print(f"{second} {count} {first} {last} "
                  + ",".join(f"{m}={n}" for m, n in sorted(modes.items())), flush=True)
            second, count, first, modes = second + 1, 0, None, {}
        select.select([fd], [], [], max(0.0, start + second + 1 - now))
        while True:
            event = xcb.xcb_poll_for_event(c)
            if not event:
                break
            notify = ctypes.cast(event, ctypes.POINTER(CompleteNotify)).contents
            if (notify.response_type & 0x7f == GENERIC_EVENT and notify.extension == opcode
                    and notify.event_type == COMPLETE_NOTIFY):
                count += 1
                at = time.monotonic()
                if at - previous > 0.025:
                    print(f"{at:.3f} {at - previous:.3f}", file=sys.stderr, flush=True)
                previous = at
                first = notify.msc if first is None else first
                last = notify.msc
                mode = "NotifyMSC" if notify.kind == 1 else MODES.get(notify.mode, str(notify.mode))
                modes[mode] = modes.get(mode, 0) + 1
                serial += 1
                ask(notify.msc)
            libc.free(event)
        if xcb.xcb_connection_has_error(c):
            sys.exit("X11: present_probe lost its display")


main()
