#pragma once
// A private sway for one test: headless, with the pixman renderer and one 1024 × 768 output. sway refuses
// to run as root, so it runs as the unprivileged user "nobody", with a runtime directory of its own owned
// by that user; root, which this process is, may still connect to its sockets. Sets WAYLAND_DISPLAY,
// XDG_RUNTIME_DIR and SWAYSOCK for this process (and the children it starts) while it lives.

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

private:
    // Sway's tree, and where in it the node of the window whose app id is `appId` names it (npos: none).
    std::string tree(const std::string& appId, std::size_t& node);

    int _pid = -1;
    std::string _runtimeDirectory;
};

} // namespace testing_support
