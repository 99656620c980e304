#pragma once
// What the X11 backend does against the other clients of the X server, which it does not trust. Any
// client may destroy or move our windows, send them any event, or make requests of ours cross the
// destruction of their windows; the rest of the backend asks here what to make of it:
// - which windows are gone: every DestroyNotify is noted as the connection reads it off the socket,
//   however many events are queued before it, so that no frame is drawn to a window the server has
//   destroyed;
// - which X errors to report: errors wait until the events before them are handled, and those about
//   windows that are gone are expected (our requests crossed their destruction) and dropped;
// - which client messages to log: one line per kind a window cannot use, and a bounded number of kinds;
// - what becomes of an event that another client made up (sent with SendEvent, not made by the server):
//   one table, madeUp(), which the connection's dispatch asks before anyone hears the event.
// Owned by the connection, one per display.

#include "X11Handles.h"

#include <vector>

namespace appkit {

// The last windows of a kind (64 at most), to recognise what still refers to them.
class RecentWindows {
public:
    void add(::Window xid);
    bool contains(::Window xid) const;

private:
    std::vector<::Window> _xids; // oldest first
};

// What becomes of an event that another client made up.
enum class MadeUp {
    deliver,          // handed to the window's listeners as the server's own would be
    reportMaybeMoved, // its listeners hear only that the window may have moved
                      // (X11EventHandler::mayHaveMoved)
    ignore,           // nobody hears it
};

class X11Defences {
public:
    // By kind of event: window managers speak to windows in client messages (WM_DELETE_WINDOW,
    // _NET_WM_PING), and send a ConfigureNotify when they move a window's frame; nothing else that another
    // client says of our windows is believed.
    static MadeUp madeUp(int eventType);

    // Takes Xlib's process-wide error handler; one display at a time has it. `wmProtocols` is the
    // WM_PROTOCOLS atom.
    X11Defences(Display* display, Atom wmProtocols);
    ~X11Defences();
    X11Defences(const X11Defences&) = delete;
    X11Defences& operator=(const X11Defences&) = delete;

    // Whether the DestroyNotify of `xid` has been read off the connection (handled or not).
    bool destroyed(::Window xid) const { return _destroyed.contains(xid); }
    // The connection read the DestroyNotify of `xid`.
    void noteDestroyed(::Window xid) { _destroyed.add(xid); }
    // An error the connection read among the events (for a request not made through Xlib).
    void noteError(const XErrorEvent& error) { _pendingErrors.push_back(error); }
    // Logs the X errors that came in since the last report, but for those about windows that went.
    void reportErrors();
    // Logs a client message that a window or a drawable (`recipient`) cannot use, once per kind.
    void ignoreClientMessage(const XClientMessageEvent& message, const char* recipient);

private:
    static int onError(Display* display, XErrorEvent* error);

    Display* _display;
    Atom _wmProtocols;
    std::vector<XErrorEvent> _pendingErrors;
    RecentWindows _destroyed;
    struct MessageKind {
        Atom type;
        int format;
        Atom protocol;
        const char* recipient;
        bool operator==(const MessageKind&) const = default;
    };
    std::vector<MessageKind> _ignoredMessages; // the kinds logged so far
};

} // namespace appkit
