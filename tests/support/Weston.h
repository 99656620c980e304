#pragma once
// A private Wayland compositor for one test: Weston's headless backend with its pixman renderer, its
// socket in a runtime directory of its own. Sets WAYLAND_DISPLAY and XDG_RUNTIME_DIR for this process
// (and the children it starts) while it lives.

#include <string>
#include <vector>

namespace testing_support {

// Weston's X11 backend inside an Xvfb, for a seat that XTEST drives: its output is 800 × 600 at the X
// screen's top-left.
inline const std::vector<std::string> kWestonWithASeat = {"--backend=x11-backend.so", "--width=800",
                                                          "--height=600"};

class XClient;

// Whether Weston with a seat has its desktop shell running: the shell has drawn the output's background,
// whose corner is no longer black. A window shown before then never gets the pointer.
bool westonShellDrawn(XClient& client);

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

private:
    int _pid = -1;
    std::string _runtimeDirectory;
    std::string _socket;
};

} // namespace testing_support
