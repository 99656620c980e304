#pragma once
// A private sway for one test: headless, with the pixman renderer and one 1024 × 768 output. sway refuses
// to run as root, so it runs as the unprivileged user "nobody", with a runtime directory of its own owned
// by that user; root, which this process is, may still connect to its sockets. Sets WAYLAND_DISPLAY,
// XDG_RUNTIME_DIR and SWAYSOCK for this process (and the children it starts) while it lives. XWayland is
// on, as in sway's own configuration: sway starts it for the first X client.

#include <string>
#include <vector>

namespace testing_support {

class Sway {
public:
    // `config`: lines for sway's configuration beyond the output's (window rules, say).
    explicit Sway(const std::string& config = "");
    ~Sway();
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    int pid() const { return _pid; }
    const std::string& socket() const { return _socket; }

    // Runs swaymsg with `arguments` (a command, or -t and a message type); true if sway did it.
    bool message(const std::vector<std::string>& arguments);
    // Whether sway's tree holds a window whose app id is `appId`.
    bool hasWindow(const std::string& appId);
    // Whether that window has the focus, as sway's tree says.
    bool focused(const std::string& appId);

    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    struct Placement {
        Rect frame;   // the container with sway's border ("rect")
        Rect content; // the window inside it, relative to the container ("window_rect")
    };
    // Where sway's tree places the window whose app id is `appId`; all zero when there is none.
    Placement placement(const std::string& appId);

    // An X11 client's window, as sway's tree shows it.
    struct XWaylandView {
        unsigned long window = 0; // its X window; 0 when the tree has no xwayland view of the title
        bool visible = false;     // on screen: on a workspace that is shown, out of the scratchpad
        bool focused = false;
    };
    XWaylandView xwaylandView(const std::string& title);

private:
    // Sway's tree, and where in it the node of the window whose app id is `appId` names it (npos: none).
    std::string tree(const std::string& appId, std::size_t& node);

    int _pid = -1;
    std::string _runtimeDirectory;
    std::string _socket;
};

// sway as the desktop of a program that is an X11 client of its XWayland: this process's environment has
// DISPLAY set to XWayland's display and no WAYLAND_DISPLAY while it lives, as a user has them whose
// session is X11 alone, or who set only DISPLAY; swaymsg still reaches sway. XWayland lets in only the
// user it runs as (nobody); root, which this process is, is let in by that user, as
// `xhost +si:localuser:root` run in the session does.
class SwayWithXWayland : public Sway {
public:
    explicit SwayWithXWayland(const std::string& config = "");
    ~SwayWithXWayland();

    const std::string& display() const { return _display; }

private:
    std::string _display;
};

} // namespace testing_support
