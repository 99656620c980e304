#pragma once
// A private Wayland compositor for one test: Weston's headless backend with its pixman renderer, its
// socket in a runtime directory of its own. Sets WAYLAND_DISPLAY and XDG_RUNTIME_DIR for this process
// (and the children it starts) while it lives.

#include "XClient.h"
#include "Xvfb.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class Weston {
public:
    // `extraArguments` go to weston as they are (say, "--shell=kiosk-shell.so"); one that names a backend
    // replaces the headless one.
    explicit Weston(const std::vector<std::string>& extraArguments = {});
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    const std::string& socket() const { return _socket; }
    int pid() const { return _pid; }
    const std::string& runtimeDirectory() const { return _runtimeDirectory; }
    // Started with "--xwayland": the X display that Weston's XWayland serves (":1", say), once Weston
    // listens on it; empty if it never does.
    std::string xwaylandDisplay() const;
    // Kills the compositor now, as a crash would.
    void kill();
    // Whether a line of Weston's log so far `matches`.
    bool logHas(const std::function<bool(const std::string&)>& matches) const;

private:
    int _pid = -1;
    std::string _runtimeDirectory;
    std::string _socket;
};

// Weston's X11 backend in an Xvfb of its own, for a seat that XTEST drives (xdotool): a person's pointer
// and keyboard. Ready once Weston's desktop shell has drawn (a window shown before then never gets the
// pointer) and Weston knows where the pointer is: its X11 backend moves its own pointer by the X pointer's
// motion, relative to where the pointer last entered its window, so the pointer is brought in from
// outside the output first, until the shell's background has it there.
class WestonWithASeat {
public:
    // The output, 800 × 600 at the X screen's top-left (the screen is larger, for a pointer outside it).
    static constexpr Geometry kOutput{0, 0, 800, 600};

    // `beforeCompositor` runs once the X server is up, before Weston starts and takes its keyboard (to
    // give the keyboard its layouts, say); false from it is a failure of the set-up.
    explicit WestonWithASeat(const std::function<bool()>& beforeCompositor = {});

    XClient& client() { return *_client; }
    Weston& compositor() { return _compositor; }
    // Where content of `colour` spans on the output; all zero when none does.
    Geometry span(uint32_t colour) { return _client->colourSpan(colour, kOutput); }

private:
    Xvfb _server{"1024x768x24"};
    bool _prepared;
    Weston _compositor;
    std::unique_ptr<XClient> _client;
};

} // namespace testing_support
