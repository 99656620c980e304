// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include <Foundation/NSLog.h>

#include "X11Defences.h"

#include <algorithm>
#include <utility>

namespace appkit {

namespace {

// Xlib's error handler is a process-wide function; it reaches the defences of the display it is installed
// for through this. The platform has one display at a time.
X11Defences* gInstalled = nullptr;

} // namespace

MadeUp X11Defences::madeUp(int eventType) {
    switch (eventType) {
    case ClientMessage:
        // The window manager's requests; what a window cannot use is logged once a kind and ignored.
        return MadeUp::deliver;
    case ConfigureNotify:
        // Window managers send one with the window's new place when they move its frame, which moves the
        // window without changing where it is in its parent; its size would be anyone's word.
        return MadeUp::reportMaybeMoved;
    default:
        // Sizes and exposes (a flood of redraws), keys (typed by a program, not a person), maps, unmaps and
        // property changes (resting while seen), focus, reparenting and destruction (a window that goes):
        // the server alone says these.
        return MadeUp::ignore;
    }
}

void RecentWindows::add(::Window xid) {
    constexpr std::size_t kRemembered = 64;
    _xids.push_back(xid);
    if (_xids.size() > kRemembered)
        _xids.erase(_xids.begin());
}

bool RecentWindows::contains(::Window xid) const {
    return std::find(_xids.begin(), _xids.end(), xid) != _xids.end();
}

X11Defences::X11Defences(Display* display, Atom wmProtocols) : _display(display), _wmProtocols(wmProtocols) {
    gInstalled = this;
    XSetErrorHandler(&X11Defences::onError);
}

X11Defences::~X11Defences() {
    if (gInstalled != this)
        return; // another connection's defences hear the errors now
    XSetErrorHandler(nullptr);
    gInstalled = nullptr;
}

int X11Defences::onError(Display*, XErrorEvent* error) {
    if (gInstalled)
        gInstalled->_pendingErrors.push_back(*error);
    return 0;
}

void X11Defences::reportErrors() {
    for (const XErrorEvent& error : std::exchange(_pendingErrors, {})) {
        if (_destroyed.contains(error.resourceid))
            continue;
        char text[256] = {};
        XGetErrorText(_display, error.error_code, text, sizeof text);
        NSLog("X11: error: %s (request %d.%d, resource 0x%lx)", text, static_cast<int>(error.request_code),
              static_cast<int>(error.minor_code), error.resourceid);
    }
}

void X11Defences::ignoreClientMessage(const XClientMessageEvent& message, const char* recipient) {
    // Any client may send any window a client message; a flood of them must not flood the log.
    constexpr std::size_t kKindsLogged = 32;
    bool isProtocols = message.message_type == _wmProtocols;
    MessageKind kind{message.message_type, message.format,
                     isProtocols && message.format == 32 ? static_cast<Atom>(message.data.l[0]) : None,
                     recipient};
    if (_ignoredMessages.size() > kKindsLogged ||
        std::find(_ignoredMessages.begin(), _ignoredMessages.end(), kind) != _ignoredMessages.end())
        return;
    _ignoredMessages.push_back(kind);
    if (_ignoredMessages.size() > kKindsLogged)
        NSLog("X11: ignoring more kinds of client messages; no more are logged");
    else if (isProtocols && message.format != 32)
        NSLog("X11: ignoring a WM_PROTOCOLS message to %s in format %d, not 32 (no more like it are logged)",
              recipient, message.format);
    else if (isProtocols)
        NSLog("X11: ignoring a WM_PROTOCOLS message to %s for protocol atom %lu, which it does not take "
              "part in (no more like it are logged)",
              recipient, kind.protocol);
    else
        NSLog("X11: ignoring a client message to %s of type atom %lu in format %d, which it does not use (no "
              "more like it are logged)",
              recipient, message.message_type, message.format);
}

} // namespace appkit
