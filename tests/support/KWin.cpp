#include "KWin.h"
#include "Eventually.h"
#include "Process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

KWin::KWin() {
    char pattern[] = "/tmp/appkit-kwin-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a runtime directory");
    _runtimeDirectory = pattern;
    _bus = spawnSessionBus(_runtimeDirectory, _busAddress);
    std::string program = _runtimeDirectory + "/kwin_wayland";
    fs::copy_file("/usr/bin/kwin_wayland", program); // without the file capability
    std::vector<std::string> arguments = {program, "--virtual", "--width",      "1024",           "--height",
                                          "768",   "--socket",  "wayland-kwin", "--no-lockscreen"};
    std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + _runtimeDirectory,
                                            "HOME=" + _runtimeDirectory, "PATH=/usr/bin:/bin",
                                            "DBUS_SESSION_BUS_ADDRESS=" + _busAddress};
    std::string log = _runtimeDirectory + "/kwin.log";
    _pid = spawnServer(arguments, environment, log.c_str());
    std::string socket = _runtimeDirectory + "/wayland-kwin";
    setenv("XDG_RUNTIME_DIR", _runtimeDirectory.c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-kwin", 1);
    // Ready once it serves Wayland clients and its scripting interface answers.
    if (!eventually([&] { return listensOn(socket) && runScript("print('ready');"); })) {
        killServer(_pid);
        killServer(_bus);
        throw std::runtime_error("KWin did not start");
    }
}

KWin::~KWin() {
    killServer(_pid);
    killServer(_bus);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    fs::remove_all(_runtimeDirectory, ignored);
}

bool KWin::runScript(const std::string& script) {
    std::string name = "script" + std::to_string(++_scripts);
    std::string path = _runtimeDirectory + "/" + name + ".js";
    std::ofstream(path) << script;
    ProcessOptions options = withEnv({"DBUS_SESSION_BUS_ADDRESS=" + _busAddress});
    auto call = [&](std::vector<std::string> method) {
        std::vector<std::string> arguments = {"call",          "--session",  "--dest",  "org.kde.KWin",
                                              "--object-path", "/Scripting", "--method"};
        arguments.insert(arguments.end(), method.begin(), method.end());
        return run("/usr/bin/gdbus", arguments, options);
    };
    ProcessResult loaded = call({"org.kde.kwin.Scripting.loadScript", path, name});
    if (loaded.exitCode != 0 || loaded.out.find('-') != std::string::npos)
        return false;
    return call({"org.kde.kwin.Scripting.start"}).exitCode == 0;
}

KWin::Geometry KWin::geometry(const std::string& resourceClass) {
    // The script prints a tag of its own, so that its line is told from earlier ones in KWin's log.
    std::string tag = "geometry" + std::to_string(_scripts + 1);
    runScript("const all = workspace.clientList();\n"
              "let line = '" +
              tag +
              " 0 0 0 0';\n"
              "for (let i = 0; i < all.length; ++i)\n"
              "    if (all[i].resourceClass == '" +
              resourceClass +
              "')\n"
              "        line = '" +
              tag +
              " ' + all[i].frameGeometry.width + ' ' + all[i].frameGeometry.height +\n"
              "               ' ' + all[i].bufferGeometry.width + ' ' + all[i].bufferGeometry.height;\n"
              "print(line);\n");
    Geometry result;
    eventually([&] {
        std::ifstream log(_runtimeDirectory + "/kwin.log");
        std::string line;
        while (std::getline(log, line)) {
            std::size_t at = line.find(tag + " ");
            if (at == std::string::npos)
                continue;
            std::istringstream(line.substr(at + tag.size())) >> result.frameWidth >> result.frameHeight >>
                result.bufferWidth >> result.bufferHeight;
            return true;
        }
        return false;
    });
    return result;
}

} // namespace testing_support
