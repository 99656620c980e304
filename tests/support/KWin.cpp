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

namespace {

// `text` as a JavaScript string literal.
std::string javaScriptString(const std::string& text) {
    std::string literal = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            literal += escape;
        } else {
            literal += c;
        }
    }
    return literal + "\"";
}

// What every script may call: the workspace's windows, by whichever of its two ways this KWin has.
constexpr const char* kPrelude = "function workspaceWindows() {\n"
                                 "    return typeof workspace.windowList === 'function' ? "
                                 "workspace.windowList() : workspace.clientList();\n"
                                 "}\n";

} // namespace

KWin::KWin() {
    // Whatever it started goes again when the start fails part way.
    try {
        char pattern[] = "/tmp/appkit-kwin-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("cannot make a runtime directory");
        _runtimeDirectory = pattern;
        _bus = spawnSessionBus(_runtimeDirectory, _busAddress);
        std::string program = _runtimeDirectory + "/kwin_wayland";
        fs::copy_file("/usr/bin/kwin_wayland", program); // without the file capability
        std::vector<std::string> arguments = {program,    "--virtual",    "--width",
                                              "1024",     "--height",     "768",
                                              "--socket", "wayland-kwin", "--no-lockscreen"};
        std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + _runtimeDirectory,
                                                "HOME=" + _runtimeDirectory, "PATH=/usr/bin:/bin",
                                                "DBUS_SESSION_BUS_ADDRESS=" + _busAddress};
        std::string log = _runtimeDirectory + "/kwin.log";
        _pid = spawnServer(arguments, environment, log.c_str());
        std::string socket = _runtimeDirectory + "/wayland-kwin";
        setenv("XDG_RUNTIME_DIR", _runtimeDirectory.c_str(), 1);
        setenv("WAYLAND_DISPLAY", "wayland-kwin", 1);
        // Ready once it serves Wayland clients and runs a script.
        ::testing::AssertionResult scripted = ::testing::AssertionFailure() << "it never listened";
        if (!startedWithin(_pid,
                           [&] { return listensOn(socket) && (scripted = runScript("print('ready');")); }))
            throw std::runtime_error("KWin did not start: " + std::string(scripted.message()));
    } catch (...) {
        stop();
        throw;
    }
}

KWin::~KWin() {
    stop();
}

void KWin::stop() {
    killServer(_pid);
    killServer(_bus);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    fs::remove_all(_runtimeDirectory, ignored);
}

::testing::AssertionResult KWin::runScript(const std::string& script) {
    // The script runs inside a guard that prints, with a tag of its own, whether it ran to its end or what
    // it threw; a script that does not parse throws there too.
    std::string name = "script" + std::to_string(++_scripts);
    std::string tag = "appkit-test-" + name;
    std::string path = _runtimeDirectory + "/" + name + ".js";
    std::ofstream(path) << "try {\n    new Function(" + javaScriptString(kPrelude + script) + ")();\n" +
                               "    print('" + tag + " ran');\n" + "} catch (error) {\n" + "    print('" +
                               tag + " threw ' + error);\n" + "}\n";
    ProcessOptions options = withEnv({"DBUS_SESSION_BUS_ADDRESS=" + _busAddress});
    auto call = [&](std::vector<std::string> method) {
        std::vector<std::string> arguments = {"call",          "--session",  "--dest",  "org.kde.KWin",
                                              "--object-path", "/Scripting", "--method"};
        arguments.insert(arguments.end(), method.begin(), method.end());
        return run("/usr/bin/gdbus", arguments, options);
    };
    ProcessResult loaded = call({"org.kde.kwin.Scripting.loadScript", path, name});
    if (loaded.exitCode != 0 || loaded.out.find('-') != std::string::npos)
        return ::testing::AssertionFailure()
               << "KWin: it did not load " << name << ": " << loaded.out << loaded.err;
    ProcessResult started = call({"org.kde.kwin.Scripting.start"});
    if (started.exitCode != 0)
        return ::testing::AssertionFailure() << "KWin: it did not start " << name << ": " << started.err;
    // What the guard printed, which reaches KWin's log.
    std::string outcome;
    bool ended = eventually([&] {
        std::ifstream log(_runtimeDirectory + "/kwin.log");
        std::string line;
        while (std::getline(log, line)) {
            std::size_t at = line.find(tag + " ");
            if (at != std::string::npos) {
                outcome = line.substr(at + tag.size() + 1);
                return true;
            }
        }
        return false;
    });
    if (!ended)
        return ::testing::AssertionFailure() << "KWin: " << name << " was loaded but never said it ran";
    if (outcome != "ran")
        return ::testing::AssertionFailure() << "KWin: " << name << " " << outcome << "\n" << script;
    return ::testing::AssertionSuccess();
}

KWin::Geometry KWin::geometry(const std::string& resourceClass) {
    // The script prints a tag of its own, so that its line is told from earlier ones in KWin's log; it
    // comes before the line that says the script ran.
    std::string tag = "geometry" + std::to_string(_scripts + 1);
    ::testing::AssertionResult ran =
        runScript("const all = workspaceWindows();\n"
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
    if (!ran)
        throw std::runtime_error(ran.message());
    Geometry result;
    std::ifstream log(_runtimeDirectory + "/kwin.log");
    std::string line;
    while (std::getline(log, line)) {
        std::size_t at = line.find(tag + " ");
        if (at == std::string::npos)
            continue;
        std::istringstream(line.substr(at + tag.size())) >> result.frameWidth >> result.frameHeight >>
            result.bufferWidth >> result.bufferHeight;
        break;
    }
    return result;
}

} // namespace testing_support
