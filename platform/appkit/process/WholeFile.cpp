/*
 * Collects a descriptor's bytes in reads of up to 4096 until read returns 0; readWholeFile adds
 * the opening, the closing and an all-or-nothing result.
 */
#include "WholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace appkit {

namespace {

struct Descriptor {
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    const int fd;
};

} // namespace

int readToEnd(int fd, std::string& bytes, std::size_t limit) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Tested after the append and counting what bytes already held: with a limit of 10000,
        // three full reads into an empty string leave 12288 bytes and EFBIG.
        if (bytes.size() > limit)
            return EFBIG;
    }
}

std::optional<std::string> readWholeFile(const std::string& path) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        return std::nullopt;
    std::string bytes;
    if (readToEnd(file.fd, bytes, bytes.max_size()) != 0)
        return std::nullopt;
    return bytes;
}

} // namespace appkit
