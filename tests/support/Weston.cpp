#include "Weston.h"
#include "Eventually.h"
#include "Process.h"
#include "XClient.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

Weston::Weston(const std::vector<std::string>& extraArguments) {
    char pattern[] = "/tmp/appkit-weston-XXXXXX"; // mkdtemp makes it 0700, as a runtime directory must be
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a runtime directory");
    _runtimeDirectory = pattern;
    _socket = "wayland-test";
    // The headless backend unless the arguments name another (the X11 one, with a seat, say).
    std::vector<std::string> arguments = {"weston", "--use-pixman", "--idle-time=0", "--socket=" + _socket,
                                          "--debug"};
    bool backendNamed = false;
    for (const std::string& argument : extraArguments)
        backendNamed = backendNamed || argument.rfind("--backend=", 0) == 0;
    if (!backendNamed)
        arguments.push_back("--backend=headless-backend.so");
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
            std::string(*entry).rfind("WAYLAND_", 0) != 0)
            environment.push_back(*entry); // DISPLAY stays, for the X11 backend
    environment.push_back("XDG_RUNTIME_DIR=" + _runtimeDirectory);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    _pid = spawnServer("weston", argv.data(), envp.data(), (_runtimeDirectory + "/weston.log").c_str());
    // Clients are served once Weston listens on its socket.
    std::string socketPath = _runtimeDirectory + "/" + _socket;
    if (!eventually([&] { return listensOn(socketPath) || waitpid(_pid, nullptr, WNOHANG) != 0; }) ||
        !listensOn(socketPath)) {
        kill();
        throw std::runtime_error("weston did not make its socket");
    }
    setenv("XDG_RUNTIME_DIR", _runtimeDirectory.c_str(), 1);
    setenv("WAYLAND_DISPLAY", _socket.c_str(), 1);
}

std::string Weston::xwaylandDisplay() const {
    // Weston picks the first free display number and says which in its log.
    const std::regex said(R"(xserver listening on display (:[0-9]+))");
    std::string display;
    eventually([&] {
        std::ifstream log(_runtimeDirectory + "/weston.log");
        std::string line;
        std::smatch match;
        while (std::getline(log, line))
            if (std::regex_search(line, match, said))
                display = match[1];
        return !display.empty();
    });
    return display;
}

namespace {

// Its protocol log (the "proto" scope) goes to its log with its own lines: a seat's set-up waits for what
// Weston sent its shell.
const std::vector<std::string> kX11Backend = {
    "--backend=x11-backend.so", "--width=" + std::to_string(WestonWithASeat::kOutput.width),
    "--height=" + std::to_string(WestonWithASeat::kOutput.height), "--logger-scopes=log,proto"};

bool prepared(const std::function<bool()>& beforeCompositor) {
    if (beforeCompositor && !beforeCompositor())
        throw std::runtime_error("the X server could not be prepared for Weston");
    return true;
}

} // namespace

WestonWithASeat::WestonWithASeat(const std::function<bool()>& beforeCompositor)
    : _prepared(prepared(beforeCompositor)), _compositor(kX11Backend), _client(std::make_unique<XClient>()) {
    // The shell has drawn the output's background, whose far corner is no longer black.
    const int cornerX = kOutput.x + kOutput.width - 1, cornerY = kOutput.y + kOutput.height - 1;
    if (!eventually([&] { return _client->screenPixel(cornerX, cornerY) != 0; }))
        throw std::runtime_error("Weston's shell never drew");
    // Out of the output and in again: entering, Weston takes the pointer's place as it is. The shell's
    // background may not take input yet when the corner is drawn: an entry then leaves Weston's pointer
    // over nothing, and Weston (14) later sends a window the pointer's enter but not its clicks. So the
    // pointer comes in again until Weston's own protocol log shows the shell's background entered at
    // the place it came to.
    const int inX = kOutput.x + kOutput.width / 2, inY = kOutput.y + kOutput.height / 2;
    const std::string enteredThere =
        ", " + std::to_string(inX) + ".000000, " + std::to_string(inY) + ".000000)";
    bool moved = true;
    if (!eventually([&] {
            moved = xdotool({"mousemove", std::to_string(kOutput.x + kOutput.width + 100),
                             std::to_string(kOutput.y + kOutput.height + 100)}) &&
                    xdotool({"mousemove", std::to_string(inX), std::to_string(inY)});
            return !moved || _compositor.logHas([&](const std::string& line) {
                return line.find(" ev wl_pointer@") != std::string::npos &&
                       line.find(".enter(") != std::string::npos &&
                       line.find(enteredThere) != std::string::npos;
            });
        }) ||
        !moved)
        throw std::runtime_error(moved ? "Weston never gave its shell the pointer"
                                       : "xdotool could not move the pointer");
}

bool Weston::logHas(const std::function<bool(const std::string&)>& matches) const {
    std::ifstream log(_runtimeDirectory + "/weston.log");
    for (std::string line; std::getline(log, line);)
        if (matches(line))
            return true;
    return false;
}

void Weston::kill() {
    killServer(_pid);
}

Weston::~Weston() {
    kill();
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(_runtimeDirectory, ignored);
}

} // namespace testing_support
