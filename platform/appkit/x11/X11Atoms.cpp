/*
 * Turns the atom names into the server's numbers by asking for them one at a time, and hands them
 * back as a plain struct that the caller keeps.
 */
#include "X11Atoms.h"

#include <string>

namespace appkit {

Atoms internAtoms(Display* dpy, int screen) {
    // Zeroed first, so a field added to the struct but not interned below reads as None, not as
    // garbage.
    Atoms atoms{};
    // False has the server create a name nobody has interned yet. With True it would come back as
    // None, and stay so here even after a window manager started later and interned it.
    atoms.wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    atoms.wmDeleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    atoms.netWmPing = XInternAtom(dpy, "_NET_WM_PING", False);
    atoms.netWmWindowType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    atoms.netWmWindowTypeNormal = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    atoms.netWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
    atoms.netWmPid = XInternAtom(dpy, "_NET_WM_PID", False);
    atoms.netWmIcon = XInternAtom(dpy, "_NET_WM_ICON", False);
    atoms.utf8String = XInternAtom(dpy, "UTF8_STRING", False);
    atoms.motifWmHints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    atoms.netStartupId = XInternAtom(dpy, "_NET_STARTUP_ID", False);
    atoms.netStartupInfoBegin = XInternAtom(dpy, "_NET_STARTUP_INFO_BEGIN", False);
    atoms.netStartupInfo = XInternAtom(dpy, "_NET_STARTUP_INFO", False);
    atoms.wmState = XInternAtom(dpy, "WM_STATE", False);
    atoms.netWmState = XInternAtom(dpy, "_NET_WM_STATE", False);
    atoms.netWmStateHidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
    atoms.netWorkarea = XInternAtom(dpy, "_NET_WORKAREA", False);
    atoms.netCurrentDesktop = XInternAtom(dpy, "_NET_CURRENT_DESKTOP", False);
    atoms.netWmDesktop = XInternAtom(dpy, "_NET_WM_DESKTOP", False);
    // These two selections exist once per screen, with its number in decimal: screen 0 gives WM_S0
    // and _NET_WM_CM_S0. The temporary string lives until the call returns.
    atoms.wmScreen = XInternAtom(dpy, ("WM_S" + std::to_string(screen)).c_str(), False);
    atoms.netWmCmScreen = XInternAtom(dpy, ("_NET_WM_CM_S" + std::to_string(screen)).c_str(), False);
    atoms.netSupported = XInternAtom(dpy, "_NET_SUPPORTED", False);
    atoms.netWmSyncRequest = XInternAtom(dpy, "_NET_WM_SYNC_REQUEST", False);
    atoms.netWmSyncRequestCounter = XInternAtom(dpy, "_NET_WM_SYNC_REQUEST_COUNTER", False);
    atoms.netWmFrameDrawn = XInternAtom(dpy, "_NET_WM_FRAME_DRAWN", False);
    atoms.netWmFrameTimings = XInternAtom(dpy, "_NET_WM_FRAME_TIMINGS", False);
    return atoms;
}

} // namespace appkit
