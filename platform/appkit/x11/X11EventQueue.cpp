// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include "X11EventQueue.h"

#include <X11/Xlib-xcb.h>

namespace appkit {

namespace {

using ConvertWireEvent = Bool (*)(Display*, XEvent*, void*);
extern "C" ConvertWireEvent XESetWireToEvent(Display* display, int eventType, ConvertWireEvent convert);

} // namespace

X11EventQueue::X11EventQueue(Display* display) : _dpy(display), _xcb(XGetXCBConnection(display)) {
    XSetEventQueueOwner(_dpy, XCBOwnsEventQueue);
    for (int type = KeyPress; type < kFirstExtensionEvent; ++type)
        _coreConversions[type] = conversion(type);
}

X11EventQueue::ConvertWireEvent X11EventQueue::conversion(int type) const {
    ConvertWireEvent registered = XESetWireToEvent(_dpy, type, nullptr);
    XESetWireToEvent(_dpy, type, registered);
    return registered;
}

bool X11EventQueue::convert(xcb_generic_event_t* wire, XEvent& event) const {
    int type = wire->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) // none is asked for on this queue (the driver's have queues of their own)
        return false;
    ConvertWireEvent registered = type < kFirstExtensionEvent ? _coreConversions[type] : conversion(type);
    // The conversion widens the 16-bit sequence number as if Xlib had just read the event.
    wire->sequence = static_cast<uint16_t>(LastKnownRequestProcessed(_dpy));
    event = {};
    return registered && registered(_dpy, &event, wire);
}

EventHandle X11EventQueue::noted(xcb_generic_event_t* event, X11Defences& defences) {
    // One that another client made up (the top bit of its type set) says nothing of the kind.
    if (event && event->response_type == XCB_DESTROY_NOTIFY)
        defences.noteDestroyed(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
    return EventHandle(event);
}

void X11EventQueue::takeQueued(X11Defences& defences) {
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(_xcb))
        _taken.push_back(noted(event, defences));
}

EventHandle X11EventQueue::next(X11Defences& defences) {
    if (_taken.empty())
        return noted(xcb_poll_for_event(_xcb), defences);
    EventHandle event = std::move(_taken.front());
    _taken.pop_front();
    return event;
}

void X11EventQueue::read(bool roundTrip, X11Defences& defences) {
    if (roundTrip)
        XSync(_dpy, False);
    takeQueued(defences);
    if (!roundTrip) {
        if (xcb_generic_event_t* event = xcb_poll_for_event(_xcb))
            _taken.push_back(noted(event, defences));
        takeQueued(defences);
    }
}

} // namespace appkit
