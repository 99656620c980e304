#include "StandardOptions.h"
#include "Resources.h"
#include "WholeFile.h"

#include <Foundation/Program.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace appkit {

namespace {

// The pieces of `text` that `separator` ends, the last one also where nothing ends it.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> found;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.find(separator, start), text.size());
        found.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return found;
}

// The arguments the program was started with, its name left out.
std::vector<std::string> arguments() {
    std::string line = readWholeFile("/proc/self/cmdline").value_or("");
    std::vector<std::string> words;
    for (std::string_view word : pieces(line, '\0'))
        words.emplace_back(word);
    if (!words.empty())
        words.erase(words.begin());
    return words;
}

// What the program is, as its desktop entry says it beside the executable; empty without one.
std::string comment(const std::string& program) {
    std::string entry = readWholeFile(sharedResource("applications/" + program + ".desktop")).value_or("");
    for (std::string_view line : pieces(entry, '\n'))
        if (line.starts_with("Comment="))
            return std::string(line.substr(8));
    return {};
}

bool hasManualPage(const std::string& program) {
    struct stat status;
    for (const char* suffix : {"", ".gz"})
        if (stat(sharedResource("man/man1/" + program + ".1" + suffix).c_str(), &status) == 0)
            return true;
    return false;
}

void printHelp(const std::string& program) {
    std::string about = comment(program);
    std::printf("Usage: %s [--help | --version]\n", program.c_str());
    if (!about.empty())
        std::printf("%s.\n", about.c_str());
    std::printf(
        "\n"
        "Its windows go to the Wayland compositor that WAYLAND_DISPLAY (or WAYLAND_SOCKET) names, else\n"
        "to the X display that DISPLAY names; with neither, it ends, unless it is to draw offscreen:\n"
        "APPKIT_BACKEND=offscreen, or a run that APPKIT_SNAPSHOT or APPKIT_EXIT_AFTER_FRAMES ends.\n"
        "Other arguments are ignored.\n"
        "\n"
        "Settings it reads from the environment:\n"
        "  APPKIT_BACKEND=NAME          wayland, x11 or offscreen: where its windows go\n"
        "  APPKIT_SNAPSHOT=PATH         when it ends, its window's last frame is written there as a PNG\n"
        "  APPKIT_EXIT_AFTER_FRAMES=N   it ends once its window has shown N frames\n"
        "  APPKIT_CONNECT_TIMEOUT=S     seconds a display may take to answer (5)\n"
        "  APPKIT_CONFIGURE_TIMEOUT=S   seconds showing a Wayland window waits for its configure (10)\n"
        "  APPKIT_SIGNAL_EXIT_TIMEOUT=S seconds SIGINT or SIGTERM has to end it in order (2)\n");
    if (hasManualPage(program))
        std::printf("\nIts manual page: man %s\n", program.c_str());
}

} // namespace

void answerStandardOptions() {
    for (const std::string& argument : arguments()) {
        if (argument != "--help" && argument != "--version")
            continue;
        const std::string& program = ns::programName();
        if (argument == "--help")
            printHelp(program);
        else
            std::printf("%s %s\n", program.c_str(), APPKIT_VERSION);
        // Written, or not: a help that could not be written is a failure, as for any program's output.
        std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
    }
}

} // namespace appkit
