/*
 * Points descriptor 2 at a pipe until release or the destructor, whichever comes first, puts the
 * saved duplicate back.
 */
#include "StandardErrorCatcher.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace appkit {

StandardErrorCatcher::StandardErrorCatcher() {
    if (pipe2(_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // Text buffered earlier must reach the real standard error, not the pipe.
    std::fflush(stderr);
    _saved = dup(STDERR_FILENO);
    if (_saved >= 0)
        dup2(_pipe[1], STDERR_FILENO);
}

StandardErrorCatcher::~StandardErrorCatcher() {
    restore();
    for (int fd : _pipe)
        if (fd >= 0)
            ::close(fd);
}

std::string StandardErrorCatcher::release() {
    restore();
    std::string text;
    char buffer[512];
    ssize_t n;
    // This object still holds the write end, so no end of file comes; O_NONBLOCK makes the emptied
    // pipe return -1 and end the loop.
    while (_pipe[0] >= 0 && (n = ::read(_pipe[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

std::string StandardErrorCatcher::oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

void StandardErrorCatcher::restore() {
    if (_saved < 0)
        return;
    std::fflush(stderr);
    dup2(_saved, STDERR_FILENO);
    ::close(_saved);
    _saved = -1;
}

} // namespace appkit
