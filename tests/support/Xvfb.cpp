/*
 * Runs an Xvfb server for as long as the object lives and points DISPLAY at it. The constructor
 * starts the process, reads the display number from a pipe and sets the variable, so an XClient
 * must be made after it. The destructor stops the server and unsets the variable.
 */
#include "Xvfb.h"
#include "Process.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace testing_support {

Xvfb::Xvfb(const std::string& screen, const std::vector<std::string>& extraArguments) {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // Xvfb picks a free display itself and writes its number to the descriptor given by -displayfd.
    std::string fd = std::to_string(fds[1]);
    std::vector<const char*> argv = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                                     screen.c_str(), "-nolisten",  "tcp",      "-noreset"};
    for (const std::string& argument : extraArguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    try {
        _pid = spawnServer("Xvfb", const_cast<char**>(argv.data()), nullptr);
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    // With our copy of the write end open, a server that died would not show as end of file, and
    // poll would wait out its ten seconds.
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&pfd, 1, 10000) > 0) {
        char buffer[32];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    // The newline proves the number whole: "9" alone could be the start of "99".
    if (number.empty() || number.find('\n') == std::string::npos) {
        kill();
        throw std::runtime_error("Xvfb did not report its display");
    }
    _display = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", _display.c_str(), 1);
}

void Xvfb::kill() {
    killServer(_pid);
}

Xvfb::~Xvfb() {
    kill();
    unsetenv("DISPLAY");
}

} // namespace testing_support
