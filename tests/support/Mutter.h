#pragma once
// A private mutter for one test: GNOME's compositor, Wayland only, with a D-Bus session bus of its own,
// both in a runtime directory of their own. By default it is nested in the X display of this process (an
// Xvfb), whose seat XTEST drives, with an 800 × 600 output at the X screen's top-left; headless, it needs
// no display at all and shows on a virtual 800 × 600 monitor refreshed at 60 Hz. Sets WAYLAND_DISPLAY and
// XDG_RUNTIME_DIR for this process (and the children it starts) while it lives.

#include <string>

namespace testing_support {

class Mutter {
public:
    enum class Output { NestedInX, Headless };

    explicit Mutter(Output output = Output::NestedInX);
    ~Mutter();
    Mutter(const Mutter&) = delete;
    Mutter& operator=(const Mutter&) = delete;

    int pid() const { return _pid; }

private:
    void start(Output output);
    void stop();

    int _bus = -1;
    int _pid = -1;
    std::string _runtimeDirectory;
};

} // namespace testing_support
