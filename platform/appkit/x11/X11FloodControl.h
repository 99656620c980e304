#pragma once
// Keeping up with a flood of events. Every frame a timer draws makes the driver ask the server for the
// drawable's size: a round trip, which reads all the server holds for us into memory first, however much
// that is. So once a pass of the run loop leaves events unread, the connection falls behind: it holds the
// run loop's timers (beside any other hold, resting's say) until the run loop has read its way to a marker,
// a request whose answer comes after every event the server made before it. Reading stays bounded
// meanwhile, and what is not read yet waits in the server.

#include <Foundation/RunLoop.h>

#include "X11EventQueue.h"

#include <optional>

namespace appkit {

class X11FloodControl {
public:
    X11FloodControl(Display* display, X11EventQueue& events, X11Defences& defences);

    // Whether the connection is behind: a marker is out, and the timers wait for its answer.
    bool behind() const { return _behind.has_value(); }
    // After a pass of reading: behind while the pass left events unread (`drained` false), or until the
    // marker's answer has come. Once it has, the timers have their turn before it falls behind again.
    void passEnded(bool drained);
    // Before a round trip, which would first read all the server holds for us into memory: falls behind
    // if more waits unread than any window manager sends at once (another client floods the connection,
    // say), after trying to catch up with a bounded read. True while behind, this time or since before.
    bool fallBehindIfFlooded();

private:
    // Sends a marker, flushing it.
    unsigned int sendMarker();
    // Whether the answer to the marker `sequence` has come (and is taken).
    bool answered(unsigned int sequence);
    // Falls behind with the marker `marker`, or a new one when that has been answered already.
    void fallBehind(unsigned int marker);

    struct Behind {
        Behind(unsigned int sequence, ns::RunLoop& loop) : marker(sequence), timers(ns::Hold::flood, loop) {}
        unsigned int marker; // the sequence number of the request whose answer says we caught up
        ns::TimerHold timers;
    };

    // The run loop reads twice a turn while events wait (before it sleeps, and as the descriptor is
    // readable), then fires its timers: the passes after catching up that leave events unread and still
    // do not fall behind, so that the timers have their turn between them.
    static constexpr int kTurnsAfterCatchingUp = 1;

    Display* _dpy;
    X11EventQueue& _events;
    X11Defences& _defences;
    std::optional<Behind> _behind;
    int _turnsOwed = 0; // passes that leave events unread and do not fall behind
};

} // namespace appkit
