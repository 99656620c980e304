/*
 * Starts an Xvfb server and learns from it which display it took. The constructor hands the server
 * the write end of a pipe, reads the display number from the other end, and puts it in DISPLAY, so
 * clients started after that find the server. The number counts only once its newline has come; a
 * server that ends early or stays silent makes the constructor throw.
 */
#include "Xvfb.h"
#include "Process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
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
    // The array borrows each string's characters, so the strings must outlive the spawnServer
    // call; the null ends the list.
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
    // With this copy of the write end open, a server that died would never show as end of file
    // below.
    close(fds[1]);
    // Its display's number, a line on the descriptor it was given, once it listens.
    std::string number;
    bool closed = false;
    pollfd pfd{fds[0], POLLIN, 0};
    const auto spent = since(std::chrono::steady_clock::now());
    eventuallyWaiting([&] { return number.find('\n') != std::string::npos; },
                      [&] {
                          char buffer[32];
                          ssize_t n = poll(&pfd, 1, 100) > 0 ? read(fds[0], buffer, sizeof buffer) : -1;
                          if (n > 0)
                              number.append(buffer, static_cast<std::size_t>(n));
                          // Zero bytes read means the last write end is closed. A poll that merely
                          // timed out leaves n at -1 with no hang-up flag, so the wait goes on.
                          closed = n == 0 || (n < 0 && (pfd.revents & (POLLHUP | POLLERR)));
                      },
                      [&] { return closed ? std::nullopt : spent(); });
    close(fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
        // A constructor that throws gets no destructor call, so the server is stopped here.
        kill();
        throw std::runtime_error("Xvfb did not report its display");
    }
    // A report of "7\n" gives ":7".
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
