#pragma once
// The lines of a Wayland client's own protocol log (WAYLAND_DEBUG=1, on its standard error), read in
// whichever form its libwayland writes them. Up to 1.22 a line is
//     [  1234.567]  -> wl_surface@7.attach(wl_buffer@19, 0, 0)
// and from 1.23 on objects are named with '#', and the event queue comes first:
//     [  1234.567] {Default Queue}  -> wl_surface#7.attach(wl_buffer#19, 0, 0)
// Both are read here into the first form, the one the tests and benchmarks look for, so that what they
// look for, or find absent, is the same on every libwayland.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct ProtocolLine {
    uint32_t time = 0;      // the stamp: the client's CLOCK_REALTIME in microseconds, modulo 2^32
    bool request = false;   // "->": sent by the client; otherwise an event it read
    bool discarded = false; // an event libwayland dropped (its object had no listener, or was gone)
    std::string queue;      // the event queue it went through ("Default Queue"); empty in the first form
    std::string object;     // "wl_surface@7"
    std::string name;       // "attach"
    std::string args;       // "wl_buffer@19, 0, 0", objects named with '@', strings as they were
    std::string text;       // the whole line in the first form (either form is read into it:
                            // ProtocolLog.EachLineIsReadInEitherFormIntoTheOlderOne)
};

// One line of a log, if it is libwayland's; nullopt for any other (the program's own, a driver's).
std::optional<ProtocolLine> readProtocolLine(std::string_view line);

// Every line of libwayland's in `log`, in order.
std::vector<ProtocolLine> protocolLines(std::string_view log);

// `log` with each line of libwayland's in the first form and every other line as it was, for a search
// through the whole text.
std::string protocolLog(std::string_view log);

} // namespace testing_support
