#pragma once
// A window manager for one test, on the X display of this process, as Debian packages it: Openbox; the
// tiling i3, with a configuration of its own that binds the keys its default one does; Xfce's xfwm4,
// with a D-Bus session bus of its own for its settings and its compositor off; KDE's kwin_x11, with a
// D-Bus session bus of its own too, two virtual desktops and its compositing on, as Debian's KDE session
// has it; or GNOME's mutter as an X11 compositing manager (with a D-Bus session bus of its own too), which
// speaks the frame-sync protocol. Ready once it has taken the screen (and, for a compositing manager, its
// compositing selection) and its key bindings hold for keys typed through XTEST; stopped when the object
// goes.

#include <string>

namespace testing_support {

class WindowManager {
public:
    enum class Kind { openbox, i3, xfwm4, kwinX11, mutter };

    // `monitors`, for i3 alone: that many monitors side by side on the screen, as i3's own fake-outputs
    // setting makes them, i3 showing a workspace on each.
    explicit WindowManager(Kind kind, int monitors = 1);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Waits until the manager has handled what the server sent it before now: it answers a request for
    // the extents of a frame (kwin_x11, which answers none, frames a window it is asked to map), and
    // handles what it hears in order. False if it never answers.
    bool caughtUp();
    // Stops the manager's process where it is, as a manager that hangs would be, and lets it go on again.
    void stop();
    void resume();
    // i3 alone: runs i3-msg with `command`, as its bar or a user's script does; whether i3 did it.
    bool i3Command(const std::string& command);

private:
    void start(int monitors);
    // Ends what was started (the manager, kwin_x11's shortcuts daemon, the bus) and removes the directory.
    void end();

    Kind _kind;
    int _bus = -1;
    int _pid = -1;
    int _shortcuts = -1;    // kwin_x11's: KDE's global shortcuts daemon, which grabs its keys
    std::string _directory; // the configuration and the bus's socket
};

} // namespace testing_support
