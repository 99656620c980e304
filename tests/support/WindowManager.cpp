#include "WindowManager.h"
#include "Eventually.h"
#include "Process.h"
#include "XClient.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>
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

// kwin_x11's settings: two desktops in a row (a new user's has one).
constexpr const char* kKWinConfiguration = R"([Desktops]
Number=2
Rows=1
)";

// Whether `name` has an owner on the session bus at `address`.
bool busNameOwned(const std::string& address, const std::string& name) {
    ProcessResult result =
        run("/usr/bin/gdbus",
            {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", name},
            withEnv({"DBUS_SESSION_BUS_ADDRESS=" + address}));
    return result.exitCode == 0 && result.out.find("true") != std::string::npos;
}

// KDE's global shortcuts daemon, where this system has it: kglobalacceld, in a libexec directory
// (/usr/libexec, or a multiarch one under /usr/lib), or its predecessor kglobalaccel5, on PATH.
std::string shortcutsDaemon() {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates = {"/usr/libexec/kglobalacceld"};
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/usr/lib", error))
        candidates.push_back(entry.path() / "libexec/kglobalacceld");
    candidates.insert(candidates.end(), {"/usr/bin/kglobalaccel5", "/bin/kglobalaccel5"});
    for (const fs::path& candidate : candidates)
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    throw std::runtime_error("kwin_x11: KDE's global shortcuts daemon is not installed (no kglobalacceld in "
                             "/usr/libexec or /usr/lib/*/libexec, no kglobalaccel5 in /usr/bin)");
}

} // namespace

WindowManager::WindowManager(Kind kind, int monitors) : _kind(kind) {
    // Whatever it started goes again when the start fails part way.
    try {
        start(monitors);
    } catch (...) {
        end();
        throw;
    }
}

void WindowManager::start(int monitors) {
    const Kind kind = _kind;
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
        std::ofstream configuration(_directory + "/i3.conf");
        configuration << kI3Configuration;
        if (monitors > 1) {
            // Side by side, each as tall as the screen. i3 follows RandR's monitors otherwise, but Debian
            // 12's Xvfb takes a monitor that `xrandr --setmonitor` adds and goes on listing its one.
            XClient client;
            Geometry screen = client.geometry(client.rootWindow());
            int width = screen.width / monitors;
            configuration << "fake-outputs ";
            for (int i = 0; i < monitors; ++i)
                configuration << (i ? "," : "") << width << "x" << screen.height << "+" << i * width << "+0";
            configuration << "\n";
        }
        configuration.close();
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
    case Kind::kwinX11: {
        std::filesystem::create_directories(_directory + "/.config");
        std::ofstream(_directory + "/.config/kwinrc") << kKWinConfiguration;
        std::string bus;
        _bus = spawnSessionBus(_directory, bus);
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        // KWin's keys are grabbed by KDE's global shortcuts daemon, which the bus would start and then
        // leave running, grabbing them still, past this manager's end: it is started here, and stopped
        // with the manager. KWin, started once it has its name on the bus, hands it its shortcuts.
        const std::string daemon = shortcutsDaemon();
        _shortcuts = spawnServer({daemon}, environment);
        if (!startedWithin(_shortcuts, [&] { return busNameOwned(bus, "org.kde.kglobalaccel"); }))
            throw std::runtime_error("kwin_x11: " + daemon + " did not take its name on the bus");
        arguments = {"kwin_x11"};
        break;
    }
    case Kind::mutter: {
        std::string bus;
        _bus = spawnSessionBus(_directory, bus);
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        arguments = {"mutter", "--x11", "--replace"};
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
        if (kind == Kind::i3)
            return !client.property(root, "I3_SOCKET_PATH").items.empty();
        // kwin_x11 composites once it owns the compositing manager's selection.
        if (kind == Kind::kwinX11)
            return client.selectionOwner("_NET_WM_CM_S0") != 0 &&
                   client.cardinalProperty(root, "_NET_NUMBER_OF_DESKTOPS") == std::vector<long>{2};
        // mutter takes the compositing manager's selection after the window manager's.
        if (kind == Kind::mutter)
            return client.selectionOwner("_NET_WM_CM_S0") != 0;
        return true;
    });
    if (!ready)
        throw std::runtime_error(arguments[0] + " did not take the screen" +
                                 (kind == Kind::kwinX11 ? " with two desktops and its compositing on" : ""));
    // The first key typed through XTEST on a server switches its keyboard to XTEST's device, and a manager
    // that hears of the switch takes its key bindings anew: it lets go of all its grabs and grabs them
    // again, and a key typed meanwhile goes to the focused window instead (Openbox's Alt+F4 was seen
    // reaching brenvix that way). So the switch is made here, by a Shift that nothing binds, and the
    // manager has taken its bindings anew before any test types.
    bool bindingsHold = caughtUp() && xdotool({"key", "shift"}) && caughtUp();
    // kwin_x11's keys are another program's to grab: they hold once one of them acts, as its switch to the
    // second desktop and back (typed again until it does: a key typed while they are taken anew is lost).
    auto switchWithKeys = [&](const char* combination, long desktop) {
        return eventually([&] {
            return xdotool({"key", combination}) &&
                   eventually(
                       [&] {
                           return client.cardinalProperty(client.rootWindow(), "_NET_CURRENT_DESKTOP") ==
                                  std::vector<long>{desktop};
                       },
                       std::chrono::milliseconds(500));
        });
    };
    if (bindingsHold && kind == Kind::kwinX11)
        bindingsHold = switchWithKeys("ctrl+F2", 1) && switchWithKeys("ctrl+F1", 0);
    if (!bindingsHold)
        throw std::runtime_error(arguments[0] + " did not take its key bindings anew");
}

bool WindowManager::caughtUp() {
    XClient client;
    if (_kind == Kind::kwinX11) {
        // It manages a window it is asked to map once it has handled what came before, and says so in the
        // window's WM_STATE.
        unsigned long window = client.showWindowOver({0, 0, 16, 16});
        bool managed = eventually([&] { return !client.property(window, "WM_STATE").items.empty(); });
        client.destroyWindow(window);
        return managed;
    }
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
    end();
}

void WindowManager::end() {
    killServer(_pid);
    killServer(_shortcuts);
    killServer(_bus);
    std::error_code ignored;
    std::filesystem::remove_all(_directory, ignored);
    // Gone for the server too, which lets go of its selection once it has seen the connection close:
    // until then, the next manager on this server would look as if it had taken the screen.
    XClient client;
    eventually([&] { return client.selectionOwner("WM_S0") == 0; });
}

void WindowManager::stop() {
    if (_pid > 0)
        kill(_pid, SIGSTOP);
}

void WindowManager::resume() {
    if (_pid > 0)
        kill(_pid, SIGCONT);
}

bool WindowManager::i3Command(const std::string& command) {
    return _kind == Kind::i3 && run("/usr/bin/i3-msg", {"-q", command}).exitCode == 0;
}

} // namespace testing_support
