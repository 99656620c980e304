#include "WindowManager.h"
#include "Eventually.h"
#include "Process.h"
#include "XClient.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace testing_support {

namespace {

// i3's default keys that the tests use, Alt being its modifier (Mod1), as i3's first-run wizard writes
// them; the scratchpad's keys are Alt+Shift+minus (there) and Alt+minus (back).
constexpr const char* kI3Configuration = R"(# i3 config file (v4)
font pango:monospace 8
bindsym Mod1+1 workspace number 1
bindsym Mod1+2 workspace number 2
bindsym Mod1+Shift+q kill
bindsym Mod1+f fullscreen toggle
bindsym Mod1+Shift+space floating toggle
bindsym Mod1+w layout tabbed
bindsym Mod1+e layout toggle split
bindsym Mod1+minus scratchpad show
bindsym Mod1+Shift+minus move scratchpad
)";

} // namespace

WindowManager::WindowManager(Kind kind) : _kind(kind) {
    char pattern[] = "/tmp/appkit-manager-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a directory for the window manager");
    _directory = pattern;
    const char* display = std::getenv("DISPLAY");
    std::vector<std::string> environment = {"HOME=" + _directory, "PATH=/usr/bin:/bin",
                                            "DISPLAY=" + std::string(display ? display : ""),
                                            "XDG_RUNTIME_DIR=" + _directory, "NO_AT_BRIDGE=1"};
    std::vector<std::string> arguments;
    switch (kind) {
    case Kind::openbox:
        arguments = {"openbox", "--sm-disable"};
        break;
    case Kind::i3: {
        std::ofstream(_directory + "/i3.conf") << kI3Configuration;
        arguments = {"i3", "-c", _directory + "/i3.conf"};
        break;
    }
    case Kind::xfwm4: {
        // Its settings come from xfconfd, which the bus starts when xfwm4 asks for it.
        std::string bus;
        _bus = spawnSessionBus(_directory, bus);
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        arguments = {"xfwm4", "--compositor=off"};
        break;
    }
    }
    _pid = spawnServer(arguments, environment);
    XClient client;
    // A manager that has taken the screen owns its selection and names, on the root window, a check
    // window of its own that is there; i3 also says where its socket is. A manager stopped before on
    // this server leaves its root properties behind, naming a window that went with it: a window that
    // came before the new manager's had taken the screen would be found at its start, not activated.
    bool ready = startedWithin(_pid, [&] {
        unsigned long root = client.rootWindow();
        PropertyValue check = client.property(root, "_NET_SUPPORTING_WM_CHECK");
        if (client.selectionOwner("WM_S0") == 0 || check.items.empty() ||
            !client.exists(static_cast<unsigned long>(check.items[0])))
            return false;
        return kind != Kind::i3 || !client.property(root, "I3_SOCKET_PATH").items.empty();
    });
    if (!ready) {
        killServer(_pid);
        killServer(_bus);
        throw std::runtime_error(arguments[0] + " did not take the screen");
    }
    // The first key typed through XTEST on a server switches its keyboard to XTEST's device, and a manager
    // that hears of the switch takes its key bindings anew: it lets go of all its grabs and grabs them
    // again, and a key typed meanwhile goes to the focused window instead (Openbox's Alt+F4 was seen
    // reaching brenvix that way). So the switch is made here, by a Shift that nothing binds, and the
    // manager has taken its bindings anew before any test types.
    if (!caughtUp() || !xdotool({"key", "shift"}) || !caughtUp()) {
        killServer(_pid);
        killServer(_bus);
        throw std::runtime_error(arguments[0] + " did not take its key bindings anew");
    }
}

bool WindowManager::caughtUp() {
    XClient client;
    unsigned long window = client.createWindow();
    // A manager may read the request off its connection before it has entered its loop and then sleep
    // with it unhandled until something else comes (Openbox was seen doing so as it starts): the request
    // is made again until it is answered.
    bool answered = eventually([&] {
        client.requestOfManager(window, "_NET_REQUEST_FRAME_EXTENTS", {});
        return eventually([&] { return client.cardinalProperty(window, "_NET_FRAME_EXTENTS").size() == 4; },
                          std::chrono::milliseconds(200));
    });
    client.destroyWindow(window);
    return answered;
}

WindowManager::~WindowManager() {
    killServer(_pid);
    killServer(_bus);
    // Gone for the server too, which lets go of its selection once it has seen the connection close:
    // until then, the next manager on this server would look as if it had taken the screen.
    XClient client;
    eventually([&] { return client.selectionOwner("WM_S0") == 0; });
    std::error_code ignored;
    std::filesystem::remove_all(_directory, ignored);
}

bool WindowManager::i3Command(const std::string& command) {
    return _kind == Kind::i3 && run("/usr/bin/i3-msg", {"-q", command}).exitCode == 0;
}

} // namespace testing_support
