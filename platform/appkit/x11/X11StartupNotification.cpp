#include "X11StartupNotification.h"

namespace appkit {

void X11StartupNotification::end(::Window root, ::Window window, const std::string& id) {
    // The startup-notification message "remove: ID=<id>", quoted, with its terminating NUL, goes out
    // 20 bytes at a time: the first piece as _NET_STARTUP_INFO_BEGIN, the rest as _NET_STARTUP_INFO.
    std::string message = "remove: ID=\"";
    for (char c : id) {
        if (c == '"' || c == '\\')
            message += '\\';
        message += c;
    }
    message += '"';
    message += '\0';
    for (std::size_t at = 0; at < message.size(); at += 20) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = at == 0 ? _atoms.netStartupInfoBegin : _atoms.netStartupInfo;
        event.xclient.format = 8;
        message.copy(event.xclient.data.b, 20, at);
        XSendEvent(_dpy, root, False, PropertyChangeMask, &event);
    }
    XFlush(_dpy);
}

} // namespace appkit
