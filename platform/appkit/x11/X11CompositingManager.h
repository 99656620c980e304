#pragma once
// The compositing manager, as the connection watches it: whoever owns _NET_WM_CM_S<screen>, which the
// server says whenever it changes (XFixes), and whether it says it speaks the frame-sync protocol.

#include "X11Atoms.h"

#include <xcb/xcb.h>

#include <cstdint>

namespace appkit {

class X11CompositingManager {
public:
    // Starts watching the selection's owner, where the server has XFixes (without it no manager is
    // trusted to pace).
    X11CompositingManager(Display* display, xcb_connection_t* xcb, const Atoms& atoms, ::Window root);
    X11CompositingManager(const X11CompositingManager&) = delete;
    X11CompositingManager& operator=(const X11CompositingManager&) = delete;

    enum class Notice {
        none, // not a notice about a selection
        otherSelection,
        changed, // the compositing manager went, or another took its place
    };
    // Follows the server's notice that a selection has a new owner.
    Notice heard(const XEvent& event);

    // Whether a compositing manager is there and says that it speaks the frame-sync protocol
    // (_NET_WM_FRAME_DRAWN in the root's _NET_SUPPORTED). Asks nothing that makes the program wait: until
    // the root's answer has come it says no, and it asks again at most once a second while the answer is
    // no (a manager may announce the protocol after it takes the selection).
    bool speaksFrameSync();
    // Whether the window manager composites the screen itself: one client owns both the window manager's
    // selection and the compositing manager's, as the server says through X-Resource. False when either
    // has no owner, or the server cannot say. Round trips.
    bool isTheWindowManager() const;

private:
    // The selection has a new owner (None: nobody).
    void changed(::Window owner);
    // Asks the root's _NET_SUPPORTED, without waiting for the answer.
    void askSupport();

    Display* _dpy;
    xcb_connection_t* _xcb;
    const Atoms& _atoms;
    ::Window _root;
    int _fixesEventBase = -1;    // XFixes's first event, -1 without the extension
    ::Window _manager = None;    // the selection's owner
    enum class Says { yes, no }; // whether it speaks the frame-sync protocol, as the root says
    Says _says = Says::no;
    unsigned int _supportQuestion = 0; // the sequence number of the _NET_SUPPORTED read under way
    int64_t _supportAskedAt = 0;
};

} // namespace appkit
