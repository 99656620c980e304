#pragma once
// A Wayland client's own protocol log (WAYLAND_DEBUG=1, on its standard error), read for what the surface
// it draws on did: its buffer commits, whether the compositor had asked for each (a frame callback of that
// surface answered since its previous buffer commit), and the presentation feedback asked of it. Any
// client will do, whatever toolkit or driver made the requests: the log is libwayland's, read in either of
// the forms its releases write (ProtocolLines.h).

#include "ShownFrames.h"

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The clock of a protocol log: the client's CLOCK_REALTIME in microseconds, as libwayland stamps each
// line, modulo 2^32 (it wraps every 71 minutes; windows are compared modulo it, so they must be shorter).
uint32_t protocolLogClock();

// The part of a log that is counted: lines stamped from `from` to `to`, both included. What came before
// still counts as history (a frame callback answered before `from` asked for the first commit after it).
struct LogWindow {
    uint32_t from;
    uint32_t to;
};

struct DrawnSurface {
    std::string surface; // "wl_surface@12": the surface with the most buffer commits in the window
    long commits = 0;    // its buffer commits (a commit with a buffer attached since the one before)
    // Of those, the ones made with no frame callback asked on the surface answered since its previous
    // buffer commit. The surface's first buffer commit, with no previous one, is never counted.
    long unasked = 0;
    long framesAsked = 0;        // frame callbacks asked on it
    bool feedbackAsked = false;  // whether presentation feedback was asked of it at all
    std::vector<Shown> feedback; // what the compositor told, in the order asked; those untold left out
};

// Reads `log` whole, counting what `window` holds (without one, all of it); lines that are not
// libwayland's are passed over.
DrawnSurface readProtocolLog(std::istream& log, std::optional<LogWindow> window = std::nullopt);

} // namespace bench
