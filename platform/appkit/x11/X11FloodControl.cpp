// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include "X11FloodControl.h"

#include <xcb/xcbext.h> // xcb_poll_for_reply

#include <cstdlib>
#include <poll.h>
#include <sys/ioctl.h>

namespace appkit {

X11FloodControl::X11FloodControl(Display* display, X11EventQueue& events, X11Defences& defences)
    : _dpy(display), _events(events), _defences(defences) {}

unsigned int X11FloodControl::sendMarker() {
    xcb_connection_t* xcb = _events.xcb();
    unsigned int marker = xcb_get_input_focus(xcb).sequence;
    xcb_flush(xcb);
    return marker;
}

bool X11FloodControl::answered(unsigned int sequence) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(_events.xcb(), sequence, &reply, &error))
        return false;
    std::free(reply);
    std::free(error);
    return true;
}

void X11FloodControl::fallBehind(unsigned int marker) {
    if (answered(marker))
        marker = sendMarker();
    _behind.emplace(marker, ns::RunLoop::current());
}

void X11FloodControl::passEnded(bool drained) {
    if (_behind) {
        if (!answered(_behind->marker))
            return; // still behind, whatever this pass read
        // Caught up with where it fell behind: the timers have their turn now, however much has come
        // since, and the next pass that leaves events unread falls behind again only once they have had
        // it. Otherwise, under a flood that never lets the queue empty, it would fall behind again at once,
        // for ever.
        _behind.reset();
        // What came meanwhile waits unread too, and the timers' frames begin with a round trip (the
        // driver asks the drawable's size), which would read it all, and all the server holds for us
        // behind it: under a flood faster than the program reads, more each time. So the turn begins only
        // once the connection has caught up with that as well, within a bounded read.
        if (!drained && fallBehindIfFlooded())
            return;
        _turnsOwed = kTurnsAfterCatchingUp;
        return;
    }
    if (drained) {
        _turnsOwed = 0;
        return;
    }
    if (_turnsOwed > 0) {
        --_turnsOwed;
        return;
    }
    _behind.emplace(sendMarker(), ns::RunLoop::current());
}

bool X11FloodControl::fallBehindIfFlooded() {
    // A frame takes a while to draw, and a flood that keeps coming (one the program keeps pace with) has
    // filled the socket meanwhile, however often the run loop empties it between frames; the frame's round
    // trip would read all of it, and all the server still holds for us behind it. So past this much unread,
    // the connection first catches up with a marker of its own: it reads its way to the marker's answer,
    // which comes after every event the server made before it, taking what it reads for the next pass
    // (noted, not handled) but never more than a bounded batch. Only when the answer has not come by then
    // has the connection fallen behind: the frame is dropped and the timers wait for the marker.
    constexpr int kUnreadLimit = 64 * 1024;
    constexpr std::size_t kCatchUpEvents = 16 * 1024; // 512 KiB off the wire, about as much again in memory
    if (_behind)
        return true;
    int unread = 0;
    if (ioctl(ConnectionNumber(_dpy), FIONREAD, &unread) != 0 || unread <= kUnreadLimit)
        return false;
    xcb_connection_t* xcb = _events.xcb();
    unsigned int marker = sendMarker();
    bool caughtUp = false; // the marker's answer has come, and is taken
    auto lookForAnswer = [&] { return caughtUp = caughtUp || answered(marker); };
    while (!lookForAnswer()) {
        if (_events.taken() >= kCatchUpEvents || xcb_connection_has_error(xcb)) {
            fallBehind(marker); // the marker is out: the timers wait for its answer
            return true;
        }
        std::size_t before = _events.taken();
        _events.read(false, _defences);
        if (_events.taken() == before && !lookForAnswer()) { // nothing came: wait for it
            constexpr int kWaitMs = 100;
            pollfd socket{ConnectionNumber(_dpy), POLLIN, 0};
            poll(&socket, 1, kWaitMs);
        }
    }
    return false;
}

} // namespace appkit
