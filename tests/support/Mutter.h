#pragma once
// A private mutter for one test: GNOME's compositor, Wayland only, nested in the X display of this process
// (an Xvfb), whose seat XTEST drives, with an 800 × 600 output at the X screen's top-left and a D-Bus
// session bus of its own, both in a runtime directory of their own. Sets WAYLAND_DISPLAY and
// XDG_RUNTIME_DIR for this process (and the children it starts) while it lives.

#include <string>

namespace testing_support {

class Mutter {
public:
    Mutter();
    ~Mutter();
    Mutter(const Mutter&) = delete;
    Mutter& operator=(const Mutter&) = delete;

private:
    int _bus = -1;
    int _pid = -1;
    std::string _runtimeDirectory;
};

} // namespace testing_support
