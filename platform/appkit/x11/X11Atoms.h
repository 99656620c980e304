#pragma once
// The atoms the X11 backend names, interned once for the connection.

#include <X11/Xlib.h>

namespace appkit {

struct Atoms {
    Atom wmProtocols;
    Atom wmDeleteWindow;
    Atom netWmPing;
    Atom netWmWindowType;
    Atom netWmWindowTypeNormal;
    Atom netWmName;
    Atom netWmPid;
    Atom netWmIcon;
    Atom utf8String;
    Atom motifWmHints;
    Atom netStartupId;
    Atom netStartupInfoBegin;
    Atom netStartupInfo;
    Atom wmState;
    Atom netWmState;
    Atom netWmStateHidden;
    Atom netWorkarea;
    Atom netCurrentDesktop;
    Atom netWmDesktop;
    Atom wmScreen;      // WM_S<screen>, the window manager's selection
    Atom netWmCmScreen; // _NET_WM_CM_S<screen>, the compositing manager's
    Atom netSupported;
    Atom netWmSyncRequest;
    Atom netWmSyncRequestCounter;
    Atom netWmFrameDrawn;
    Atom netWmFrameTimings;
};

// Every atom above, for `screen`'s selections.
Atoms internAtoms(Display* display, int screen);

} // namespace appkit
