#include "StandardOptions.h"
#include "Resources.h"
#include "WholeFile.h"

#include <Foundation/NSLog.h>
#include <Foundation/Program.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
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

std::string help(const std::string& program) {
    std::string about = comment(program);
    std::string text = "Usage: " + program + " [--help | --version]\n";
    if (!about.empty())
        text += about + ".\n";
    text += "\n"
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
            "  APPKIT_SIGNAL_EXIT_TIMEOUT=S seconds SIGINT or SIGTERM has to end it in order (2)\n";
    if (hasManualPage(program))
        text += "\nIts manual page: man " + program + "\n";
    return text;
}

// Writes all of `text` to descriptor `fd`; errno says why when it could not.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::optional<int> answerStandardOptions() {
    for (const std::string& argument : arguments()) {
        if (argument != "--help" && argument != "--version")
            continue;
        const std::string& program = ns::programName();
        std::string text = argument == "--help" ? help(program) : program + " " + APPKIT_VERSION + "\n";
        // Written, or not: an answer that cannot be written (a full disk, standard output closed) is a
        // failure, as for any program's output, and says why on standard error as the shell's own tools do.
        if (writeAll(STDOUT_FILENO, ns::printable(text, ns::Controls::Kept)))
            return 0;
        std::string why = std::strerror(errno);
        writeAll(STDERR_FILENO, ns::printable(program) + ": write error: " + why + "\n");
        return 1;
    }
    return std::nullopt;
}

} // namespace appkit
