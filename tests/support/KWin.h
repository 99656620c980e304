#pragma once
// A private KWin for one test: KDE's compositor, Wayland only, on a virtual 1024 × 768 output, with a
// D-Bus session bus of its own, both in a runtime directory of their own. Debian's kwin_wayland carries
// a file capability (cap_sys_resource) that cannot be had everywhere (a container, say), so a plain copy
// of it runs. Sets WAYLAND_DISPLAY and XDG_RUNTIME_DIR for this process (and the children it starts)
// while it lives.

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

class KWin {
public:
    KWin();
    ~KWin();
    KWin(const KWin&) = delete;
    KWin& operator=(const KWin&) = delete;

    // Runs `script` in KWin's JavaScript, as its scripting interface loads it: a success once the script
    // ran to its end; a failure, saying why, when KWin would not take it or it threw (its error named).
    // The script may call workspaceWindows(), the workspace's windows, which KWin 6 lists with
    // windowList() and KWin 5 with clientList(): the script asks the workspace which it has.
    ::testing::AssertionResult runScript(const std::string& script);

    struct Geometry {
        int frameWidth = 0, frameHeight = 0;   // with KWin's decorations
        int bufferWidth = 0, bufferHeight = 0; // the window's own
    };
    // Where KWin has the window of `resourceClass` now, as a script reads it; all zero when it has none.
    // Throws, saying why, when the script does not run.
    Geometry geometry(const std::string& resourceClass);

private:
    void stop();

    int _bus = -1;
    int _pid = -1;
    std::string _runtimeDirectory;
    std::string _busAddress;
    int _scripts = 0;
};

} // namespace testing_support
