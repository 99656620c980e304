#include "SnapshotTarget.h"

#include <Foundation/NSLog.h>
#include <Foundation/Program.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace appkit {

namespace {

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new, empty file beside `path` that only this process knows; -1 with errno set on failure. Its name
// is the file's own, shortened so that any name the file system takes leaves room for the rest.
int createTemporaryBeside(const std::string& path, std::string& temporary) {
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    temporary = directoryOf(path) + "/." + name.substr(0, 64) + ".XXXXXX";
    return mkstemp(temporary.data());
}

// Where the link `path` leads, a relative target taken from the link's directory; empty when `path` is
// no link.
std::string linkTarget(const std::string& path) {
    char link[PATH_MAX];
    ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
    if (length <= 0)
        return {};
    std::string next(link, static_cast<std::size_t>(length));
    return next.front() == '/' ? next : directoryOf(path) + "/" + next;
}

constexpr int kLinkHopLimit = 40; // the system's own limit on links in a path

// The file that a chain of dangling links ends in (the path itself when it is no link): what writing
// through the link creates, as cp does.
std::string danglingTarget(std::string path) {
    for (int hops = 0; hops < kLinkHopLimit; ++hops) {
        std::string next = linkTarget(path);
        if (next.empty())
            break;
        path = std::move(next);
    }
    return path;
}

// The descriptor of this process that `path` names, as /dev/stdout, /dev/fd/3 and /proc/self/fd/3 do,
// maybe through links of its own; -1 for any other file.
int descriptorNamed(std::string path) {
    const std::string prefixes[] = {"/proc/self/fd/", "/proc/thread-self/fd/", "/dev/fd/",
                                    "/proc/" + std::to_string(getpid()) + "/fd/"};
    for (int hops = 0; hops < kLinkHopLimit && !path.empty(); ++hops) {
        for (const std::string& prefix : prefixes) {
            std::string number = path.starts_with(prefix) ? path.substr(prefix.size()) : "";
            if (!number.empty() && number.size() <= 9 &&
                number.find_first_not_of("0123456789") == std::string::npos)
                return std::atoi(number.c_str());
        }
        path = linkTarget(path);
    }
    return -1;
}

// Why a file that exists cannot be replaced by a new one renamed over it, though its directory takes new
// files: a sticky directory (/tmp) lets only the file's owner, the directory's, or a privileged process
// replace a file. nullptr when it can be.
const char* whyNotReplaceable(const std::string& path, const struct stat& file) {
    struct stat directory;
    if (stat(directoryOf(path).c_str(), &directory) != 0 || !(directory.st_mode & S_ISVTX))
        return nullptr;
    uid_t me = geteuid();
    if (me == 0 || file.st_uid == me || directory.st_uid == me)
        return nullptr;
    return "it is another user's, in a directory where only its owner may replace it";
}

} // namespace

std::optional<SnapshotTarget> SnapshotTarget::check(const std::string& path) {
    SnapshotTarget target;
    std::string shown = ns::printable(path);
    // A descriptor the program was given (its standard output, say) is written through, where it stands,
    // as `cat picture.png > /dev/stdout` would: appended to a log it appends to, between what other
    // programs write to the same file. Nothing is made beside its file or renamed.
    if (int descriptor = descriptorNamed(path); descriptor >= 0) {
        // A stream the program was started without leads to /dev/null now: nothing would reach a reader.
        if (descriptor <= 2 && ns::standardStreamWasClosed(descriptor)) {
            const char* names[] = {"input", "output", "error"};
            NSLog("AppKit: cannot write the snapshot %s: standard %s is closed", shown.c_str(),
                  names[descriptor]);
            return std::nullopt;
        }
        int flags = fcntl(descriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
            NSLog("AppKit: cannot write the snapshot %s: %s", shown.c_str(),
                  flags < 0 ? std::strerror(errno) : "the descriptor is open for reading only");
            return std::nullopt;
        }
        target._kind = Kind::Descriptor;
        target._descriptor = descriptor;
    }
    struct stat status;
    if (target._kind == Kind::Descriptor) {
        target._target = path;
    } else if (stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            NSLog("AppKit: cannot write the snapshot %s: it is a directory", shown.c_str());
            return std::nullopt;
        }
        if (!S_ISREG(status.st_mode)) {
            // A pipe, a FIFO or a device (/dev/stdout, say): nothing may be made beside it, and what is
            // written goes straight through at the end.
            if (access(path.c_str(), W_OK) != 0) {
                NSLog("AppKit: cannot write the snapshot %s: %s", shown.c_str(), std::strerror(errno));
                return std::nullopt;
            }
            target._kind = Kind::Stream;
            target._target = path;
        } else {
            // A regular file, maybe behind links: the picture replaces the file they point to, and the
            // links stay. A file with no name of its own to replace (deleted, a memfd, or hidden under a
            // mount: the name the links lead to is gone, or names another file) is written straight
            // through instead, as a pipe is: a rename would replace a link, and the file's reader would
            // get nothing.
            char* real = realpath(path.c_str(), nullptr);
            struct stat named;
            if (real && stat(real, &named) == 0 && named.st_dev == status.st_dev &&
                named.st_ino == status.st_ino) {
                target._target = real;
            } else {
                if (access(path.c_str(), W_OK) != 0) {
                    NSLog("AppKit: cannot write the snapshot %s: %s", shown.c_str(), std::strerror(errno));
                    std::free(real);
                    return std::nullopt;
                }
                target._kind = Kind::Stream;
                target._target = path;
            }
            std::free(real);
        }
    } else if (errno == ENOENT) {
        target._target = danglingTarget(path);
    } else {
        NSLog("AppKit: cannot write the snapshot %s: %s", shown.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    if (target._kind == Kind::RegularFile) {
        // A file that is there is replaced only where its user may write it, as cp and the shell's > do,
        // and where its directory lets it be replaced.
        struct stat existing;
        if (stat(target._target.c_str(), &existing) == 0) {
            const char* why = faccessat(AT_FDCWD, target._target.c_str(), W_OK, AT_EACCESS) != 0
                                  ? std::strerror(errno)
                                  : whyNotReplaceable(target._target, existing);
            if (why) {
                NSLog("AppKit: cannot write the snapshot %s: %s", shown.c_str(), why);
                return std::nullopt;
            }
        }
        // Trying is the only sure test: permissions, a read-only file system, a missing directory.
        std::string probe;
        int fd = createTemporaryBeside(target._target, probe);
        if (fd < 0) {
            NSLog("AppKit: cannot write the snapshot %s: %s", shown.c_str(), std::strerror(errno));
            return std::nullopt;
        }
        ::close(fd);
        ::unlink(probe.c_str());
    }
    target._path = path;
    return target;
}

bool SnapshotTarget::write(const std::function<const char*(FILE*)>& writeAndClose) const {
    std::string shown = ns::printable(_path);
    const char* cannotOpen = nullptr; // why the file could not be opened
    const char* why = nullptr;        // why writing it failed
    // A reader that has gone must not end the process: the write fails with EPIPE instead.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous;
    sigaction(SIGPIPE, &ignore, &previous);
    if (_kind == Kind::Descriptor) {
        // Written where the descriptor stands, through a copy of it that this process closes.
        int fd = fcntl(_descriptor, F_DUPFD_CLOEXEC, 3);
        FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (file)
            why = writeAndClose(file);
        else
            cannotOpen = std::strerror(errno);
        if (!file && fd >= 0)
            ::close(fd);
    } else if (_kind == Kind::Stream) {
        // A FIFO that nobody reads would block the open for ever: without a reader it fails at once.
        // A regular file with no name of its own is written from its start, and nothing of it is left.
        struct stat status;
        bool exists = stat(_target.c_str(), &status) == 0;
        bool regular = exists && S_ISREG(status.st_mode);
        int fd = ::open(_target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | (regular ? O_TRUNC : 0));
        FILE* file = nullptr;
        // The terminal a program names /dev/tty is its controlling terminal, which it may not have.
        bool controllingTerminal = exists && S_ISCHR(status.st_mode) && status.st_rdev == makedev(5, 0);
        if (fd < 0 && errno == ENXIO)
            cannotOpen = controllingTerminal        ? "the program has no controlling terminal"
                         : S_ISFIFO(status.st_mode) ? "nobody is reading it"
                                                    : std::strerror(errno);
        else if (fd < 0)
            cannotOpen = std::strerror(errno);
        else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || !(file = fdopen(fd, "wb")))
            cannotOpen = std::strerror(errno);
        if (file)
            why = writeAndClose(file);
        else if (fd >= 0)
            ::close(fd);
    } else {
        std::string temporary;
        int fd = createTemporaryBeside(_target, temporary);
        FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!file) {
            cannotOpen = std::strerror(errno);
            if (fd >= 0) {
                ::close(fd);
                ::unlink(temporary.c_str());
            }
        } else {
            // mkstemp makes the file readable by its owner alone. A file that is replaced keeps its mode
            // and, where this process may give it, its owner, as cp keeps them; a new picture is for
            // anyone who may read the directory, as a file the program had simply created would be.
            struct stat replaced;
            if (stat(_target.c_str(), &replaced) == 0) {
                if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0 && errno != EPERM)
                    why = std::strerror(errno);
                if (fchmod(fd, replaced.st_mode & 07777) != 0)
                    why = std::strerror(errno);
            } else {
                mode_t mask = umask(0);
                umask(mask);
                if (fchmod(fd, 0666 & ~mask) != 0)
                    why = std::strerror(errno);
            }
            const char* written = writeAndClose(file);
            why = why ? why : written;
            if (!why && std::rename(temporary.c_str(), _target.c_str()) != 0)
                why = std::strerror(errno);
            if (why)
                ::unlink(temporary.c_str());
        }
    }
    sigaction(SIGPIPE, &previous, nullptr);
    if (cannotOpen)
        NSLog("AppKit: cannot write the snapshot %s: %s", shown.c_str(), cannotOpen);
    else if (why)
        NSLog("AppKit: writing the snapshot %s failed: %s", shown.c_str(), why);
    return !cannotOpen && !why;
}

} // namespace appkit
