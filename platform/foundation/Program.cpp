#include "Foundation/Program.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

extern char* program_invocation_short_name; // glibc

namespace ns {

const std::string& executablePath() {
    static const std::string path = [] {
        char executable[PATH_MAX] = {};
        ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
        return length > 0 ? std::string(executable, static_cast<std::size_t>(length)) : std::string();
    }();
    return path;
}

namespace {

std::string fileName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

} // namespace

const std::string& programName() {
    static const std::string name = [] {
        // The file the program was started as names it, unless that file is a link: then the executable
        // it leads to does. (Asking the file costs less than asking the system for the executable, and
        // every console program's first log line waits for it.)
        const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
        struct stat status;
        if (started && lstat(started, &status) == 0 && !S_ISLNK(status.st_mode))
            return fileName(started);
        const std::string& path = executablePath();
        return path.empty() ? std::string(program_invocation_short_name) : fileName(path);
    }();
    return name;
}

namespace {

// Bit n: descriptor n was closed at the start.
int closedStandardStreams() {
    static const int closed = [] {
        int bits = 0;
        for (int fd = 0; fd <= 2; ++fd) {
            if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
                continue;
            bits |= 1 << fd;
            // The lowest free descriptor: this one, since those below it are open by now.
            int opened = open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd)
                close(opened);
        }
        return bits;
    }();
    return closed;
}

} // namespace

void guardStandardStreams() {
    closedStandardStreams();
}

bool standardStreamWasClosed(int fd) {
    return fd >= 0 && fd <= 2 && (closedStandardStreams() & (1 << fd));
}

} // namespace ns
