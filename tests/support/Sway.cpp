#include "Sway.h"
#include "Eventually.h"
#include "Process.h"
#include "XClient.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// The first file in `directory` whose name starts with `prefix` and does not end with `notSuffix`.
std::string fileStartingWith(const std::string& directory, const std::string& prefix,
                             const std::string& notSuffix) {
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, ignored)) {
        std::string name = entry.path().filename();
        bool excluded = !notSuffix.empty() && name.size() >= notSuffix.size() &&
                        name.compare(name.size() - notSuffix.size(), notSuffix.size(), notSuffix) == 0;
        if (name.rfind(prefix, 0) == 0 && !excluded)
            return name;
    }
    return "";
}

// The X display whose lock file names the process `pid` and on whose socket it listens; empty when there
// is none. wlroots takes the first free display number for sway's XWayland as an X server takes one, and
// writes sway's pid into its lock file; a lock file that a sway killed before left behind may name the
// same pid, but nothing listens on its socket.
std::string displayLockedBy(int pid) {
    const std::regex lockFile(R"(\.X([0-9]+)-lock)");
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator("/tmp", ignored)) {
        std::string name = entry.path().filename();
        std::smatch number;
        if (!std::regex_match(name, number, lockFile))
            continue;
        long holder = 0;
        if ((std::ifstream(entry.path()) >> holder) && holder == pid &&
            listensOn("/tmp/.X11-unix/X" + number[1].str()))
            return ":" + number[1].str();
    }
    return "";
}

} // namespace

Sway::Sway(const std::string& extraConfig) {
    char pattern[] = "/tmp/appkit-sway-XXXXXX"; // 0700, as a runtime directory must be
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a runtime directory");
    _runtimeDirectory = pattern;
    if (chown(pattern, kNobody, kNobody) != 0)
        throw std::runtime_error("cannot give the runtime directory to nobody");
    std::string config = _runtimeDirectory + "/config";
    std::ofstream(config) << "output HEADLESS-1 resolution 1024x768\nxwayland enable\n"
                          << extraConfig << "\n";
    chmod(config.c_str(), 0644);
    Command asNobody = asUser(kNobody, {"sway", "-c", config});
    std::vector<std::string> argv = asNobody.args;
    argv.insert(argv.begin(), asNobody.path);
    _pid = spawnServer(argv, {"XDG_RUNTIME_DIR=" + _runtimeDirectory, "HOME=" + _runtimeDirectory,
                              "PATH=/usr/bin:/bin", "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                              "WLR_LIBINPUT_NO_DEVICES=1"});
    // sway makes its Wayland socket, then its IPC socket once it is ready for commands.
    std::string socket;
    std::string ipc;
    if (!eventually([&] {
            socket = fileStartingWith(_runtimeDirectory, "wayland-", ".lock");
            ipc = fileStartingWith(_runtimeDirectory, "sway-ipc.", "");
            return (!socket.empty() && !ipc.empty() && listensOn(_runtimeDirectory + "/" + socket) &&
                    listensOn(_runtimeDirectory + "/" + ipc)) ||
                   waitpid(_pid, nullptr, WNOHANG) != 0;
        }) ||
        socket.empty() || ipc.empty() || !listensOn(_runtimeDirectory + "/" + socket)) {
        killServer(_pid);
        throw std::runtime_error("sway did not make its sockets");
    }
    setenv("XDG_RUNTIME_DIR", _runtimeDirectory.c_str(), 1);
    _socket = socket;
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    setenv("SWAYSOCK", (_runtimeDirectory + "/" + ipc).c_str(), 1);
}

Sway::~Sway() {
    killServer(_pid);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("SWAYSOCK");
    std::error_code ignored;
    fs::remove_all(_runtimeDirectory, ignored);
}

bool Sway::message(const std::vector<std::string>& arguments) {
    ProcessResult result = run("/usr/bin/swaymsg", arguments);
    return result.exitCode == 0 && result.out.find("\"success\": false") == std::string::npos;
}

std::string Sway::tree(const std::string& appId, std::size_t& node) {
    std::string tree = run("/usr/bin/swaymsg", {"-t", "get_tree"}).out;
    node = tree.find("\"app_id\": \"" + appId + "\"");
    return tree;
}

bool Sway::hasWindow(const std::string& appId) {
    std::size_t node;
    tree(appId, node);
    return node != std::string::npos;
}

bool Sway::focused(const std::string& appId) {
    std::size_t node;
    std::string tree = this->tree(appId, node);
    if (node == std::string::npos)
        return false;
    // A node's fields come before its app id in sway's tree: the last "focused" before it is its own.
    std::size_t at = tree.rfind("\"focused\": ", node);
    return at != std::string::npos && tree.compare(at + 11, 4, "true") == 0;
}

Sway::XWaylandView Sway::xwaylandView(const std::string& title) {
    std::string tree = run("/usr/bin/swaymsg", {"-t", "get_tree"}).out;
    // A node names its X window, if it has one, right after its title; its own focus comes before, its
    // visibility and its shell after (a view's lists of nodes are empty).
    const std::string named = "\"name\": \"" + title + "\",";
    for (std::size_t at = tree.find(named); at != std::string::npos; at = tree.find(named, at + 1)) {
        std::size_t window = tree.find("\"window\": ", at);
        std::size_t visible = tree.find("\"visible\": ", at);
        std::size_t shell = tree.find("\"shell\": ", at);
        std::size_t focused = tree.rfind("\"focused\": ", at);
        if (window == std::string::npos || visible == std::string::npos || shell == std::string::npos ||
            focused == std::string::npos || tree.compare(shell + 9, 10, "\"xwayland\"") != 0)
            continue;
        XWaylandView view;
        view.window = std::strtoul(tree.c_str() + window + 10, nullptr, 10);
        view.visible = tree.compare(visible + 11, 4, "true") == 0;
        view.focused = tree.compare(focused + 11, 4, "true") == 0;
        if (view.window != 0)
            return view;
    }
    return {};
}

Sway::Placement Sway::placement(const std::string& appId) {
    std::size_t node;
    std::string tree = this->tree(appId, node);
    if (node == std::string::npos)
        return {};
    // A node's rectangles come before its app id in sway's tree: the last ones before it are its own.
    auto rect = [&](const std::string& key) {
        Rect result;
        std::size_t at = tree.rfind("\"" + key + "\": {", node);
        if (at == std::string::npos)
            return result;
        std::size_t end = tree.find('}', at);
        auto field = [&](const char* name) {
            std::size_t f = tree.find(std::string("\"") + name + "\": ", at);
            return f < end ? std::atoi(tree.c_str() + f + std::strlen(name) + 4) : 0;
        };
        result = {field("x"), field("y"), field("width"), field("height")};
        return result;
    };
    return {rect("rect"), rect("window_rect")};
}

SwayWithXWayland::SwayWithXWayland(const std::string& config) : Sway(config) {
    // sway listens on XWayland's display from its start, and starts XWayland when the first client comes.
    if (!startedWithin(pid(), [&] { return !(_display = displayLockedBy(pid())).empty(); }))
        throw std::runtime_error("sway never listened on an X display for its XWayland");
    if (!admitLocalUser(_display, kNobody, kNobody, "root"))
        throw std::runtime_error("sway's XWayland on " + _display + " did not let root in");
    setenv("DISPLAY", _display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
}

SwayWithXWayland::~SwayWithXWayland() {
    unsetenv("DISPLAY");
}

} // namespace testing_support
