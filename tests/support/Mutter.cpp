#include "Mutter.h"
#include "Eventually.h"
#include "Process.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace testing_support {

Mutter::Mutter(Output output) {
    // Whatever it started goes again when the start fails part way.
    try {
        start(output);
    } catch (...) {
        stop();
        throw;
    }
}

void Mutter::start(Output output) {
    char pattern[] = "/tmp/appkit-mutter-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a runtime directory");
    _runtimeDirectory = pattern;
    std::string bus;
    _bus = spawnSessionBus(_runtimeDirectory, bus);
    std::vector<std::string> arguments = {"mutter", "--wayland", "--no-x11", "--wayland-display",
                                          "wayland-mutter"};
    std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + _runtimeDirectory,
                                            "HOME=" + _runtimeDirectory, "PATH=/usr/bin:/bin",
                                            "DBUS_SESSION_BUS_ADDRESS=" + bus};
    if (output == Output::Headless) {
        arguments.insert(arguments.end(), {"--headless", "--virtual-monitor", "800x600@60"});
    } else {
        const char* display = std::getenv("DISPLAY");
        arguments.push_back("--nested");
        environment.insert(environment.end(), {"DISPLAY=" + std::string(display ? display : ""),
                                               "MUTTER_DEBUG_DUMMY_MODE_SPECS=800x600"});
    }
    _pid = spawnServer(arguments, environment);
    std::string socket = _runtimeDirectory + "/wayland-mutter";
    if (!eventually([&] { return listensOn(socket); }))
        throw std::runtime_error("mutter did not start");
    setenv("XDG_RUNTIME_DIR", _runtimeDirectory.c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-mutter", 1);
}

Mutter::~Mutter() {
    stop();
}

void Mutter::stop() {
    killServer(_pid);
    killServer(_bus);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(_runtimeDirectory, ignored);
}

} // namespace testing_support
