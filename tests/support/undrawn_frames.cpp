// Loaded into a program with LD_PRELOAD: a driver whose frames are never drawn. glClientWaitSync waits
// as long as it is asked, then says the fence has not signalled, whatever the fence; every other call is
// the driver's. Mesa always finishes a frame (a GPU that hung is reset, and software rendering draws it
// before the swap returns), so no real driver can be made to keep one for ever; this stands in for one
// that does. Each wait appends a byte to the file that UNDRAWN_FRAMES_REPORT names, so that a test sees
// that the waits were made.

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

extern "C" GLenum glClientWaitSync(GLsync, GLbitfield, GLuint64 timeout) {
    if (const char* report = std::getenv("UNDRAWN_FRAMES_REPORT")) {
        int fd = open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ssize_t written = write(fd, "w", 1);
            (void)written;
            close(fd);
        }
    }
    timespec wait{static_cast<time_t>(timeout / 1000000000), static_cast<long>(timeout % 1000000000)};
    while (nanosleep(&wait, &wait) != 0) {
    }
    return GL_TIMEOUT_EXPIRED;
}
