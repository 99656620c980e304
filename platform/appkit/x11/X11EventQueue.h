#pragma once
// The connection's queue of events. Xlib reads every event the socket holds into its own queue whenever
// it looks (and a round trip reads all that came before the answer), so a flood from another client would
// fill memory faster than it could be handled. So XCB owns the queue: events are taken one at a time, and
// a read brings one buffer's worth at most. Each event still goes through the conversion Xlib has for its
// type, so what the OpenGL driver's extensions registered there (DRI2's notices that a drawable's buffers
// changed, GLX's swap events) hears of its events as it would with Xlib's own queue.

#include "X11Defences.h"
#include "X11Handles.h"

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <memory>

namespace appkit {

struct FreeEvent {
    void operator()(xcb_generic_event_t* event) const { std::free(event); }
};
using EventHandle = std::unique_ptr<xcb_generic_event_t, FreeEvent>;

class X11EventQueue {
public:
    // Takes the queue from Xlib. Whatever reads notes what it reads in `defences`, the connection's.
    explicit X11EventQueue(Display* display);
    X11EventQueue(const X11EventQueue&) = delete;
    X11EventQueue& operator=(const X11EventQueue&) = delete;

    xcb_connection_t* xcb() const { return _xcb; }
    // The next event: one taken before, one XCB has queued, or the first of what one read of the socket
    // brings. Empty when nothing more has come.
    EventHandle next(X11Defences& defences);
    // Moves what XCB has read (during a round trip, say) into the events taken, noting it.
    void takeQueued(X11Defences& defences);
    // Reads without waiting what one read of the socket brings; with `roundTrip`, first waits until
    // everything the server has made so far has come. What is read is taken, not handled.
    void read(bool roundTrip, X11Defences& defences);
    // How many events were read and noted and are not handled yet.
    std::size_t taken() const { return _taken.size(); }
    // `event` as Xlib would have made it; false for what is no event for the program (an extension's
    // notice its conversion took for itself, an event of a kind the program never asked for).
    bool convert(xcb_generic_event_t* wire, XEvent& event) const;

private:
    static constexpr int kFirstExtensionEvent = 64;
    // Xlib's conversion of an event off the wire into an XEvent, as its header for extensions declares it.
    // That header's types clash with the platform's, so the wire event stays opaque here.
    using ConvertWireEvent = Bool (*)(Display*, XEvent*, void*);

    // The conversion Xlib has for `type` (it hands it out only in exchange for another, so it goes back).
    ConvertWireEvent conversion(int type) const;
    // As soon as an event is read off the connection, before those ahead of it are handled, a window's
    // DestroyNotify is noted: no frame may be drawn to a window the server has destroyed.
    static EventHandle noted(xcb_generic_event_t* event, X11Defences& defences);

    Display* _dpy;
    xcb_connection_t* _xcb;
    std::array<ConvertWireEvent, kFirstExtensionEvent> _coreConversions{};
    std::deque<EventHandle> _taken; // read and noted, not handled yet; in order, before XCB's queue
};

} // namespace appkit
