// Opening the display: connectX11, the X11 backend's entry in the table of backends. Xlib waits for the
// server's answer for ever, and says little of why a display could not be opened; what it can be told is
// told here.

// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include <Foundation/NSLog.h>

#include "Backends.h"
#include "StandardErrorCatcher.h"
#include "X11Connection.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace appkit {

namespace {

// What opening a display gave: the display, or why not.
struct Opened {
    bool answered = false; // false: the server accepted the connection and said nothing in time
    Display* display = nullptr;
    int error = 0;       // errno from Xlib's system calls
    std::string refusal; // what Xlib printed of the server's reason
};

// Opens the display `name` within `answerLimit` (APPKIT_CONNECT_TIMEOUT). Xlib waits for the server's
// answer for ever, and a server may accept the connection and never answer: the display is opened on a
// thread of its own.
Opened openWithin(const std::string& name, std::chrono::nanoseconds answerLimit) {
    struct Attempt {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        Display* display = nullptr;
        int error = 0;
    };
    auto attempt = std::make_shared<Attempt>();
    StandardErrorCatcher catcher;
    std::thread opener([attempt, name] {
        errno = 0;
        Display* display = XOpenDisplay(name.c_str());
        std::lock_guard hold(attempt->lock);
        attempt->display = display;
        attempt->error = errno;
        attempt->done = true;
        attempt->finished.notify_one();
    });
    Opened opened;
    {
        std::unique_lock hold(attempt->lock);
        opened.answered = attempt->finished.wait_for(hold, answerLimit, [&] { return attempt->done; });
    }
    opened.refusal = StandardErrorCatcher::oneLine(catcher.release());
    if (!opened.answered) {
        // The thread stays blocked in Xlib until the process ends, which it does now.
        opener.detach();
        return opened;
    }
    opener.join();
    opened.display = attempt->display;
    opened.error = attempt->error;
    return opened;
}

// How many screens the server of `name` has, when `name` asks for a screen ("host:0.5") and the server
// answers without one; 0 otherwise. Xlib refuses a screen the server does not have as it refuses a server
// that is not there, without saying which.
int screenCountWithoutScreen(const std::string& name, std::chrono::nanoseconds answerLimit) {
    std::size_t colon = name.rfind(':');
    std::size_t dot = name.rfind('.');
    if (colon == std::string::npos || dot == std::string::npos || dot < colon)
        return 0;
    Opened server = openWithin(name.substr(0, dot), answerLimit);
    if (!server.display)
        return 0;
    int screens = ScreenCount(server.display);
    XCloseDisplay(server.display);
    return screens;
}

} // namespace

std::unique_ptr<WindowSystem> connectX11(const Settings& settings) {
    const std::string& name = settings.x11Display;
    if (name.empty()) {
        NSLog("X11: cannot open a display: DISPLAY is not set");
        return nullptr;
    }
    std::string shown = ns::printable(name);
    Opened opened = openWithin(name, settings.connectTimeout);
    if (!opened.answered) {
        NSLog("X11: cannot open the display \"%s\": the X server accepted the connection but did not answer "
              "within %g seconds",
              shown.c_str(), seconds(settings.connectTimeout));
        return nullptr;
    }
    DisplayHandle display(opened.display);
    if (!display) {
        // Xlib tells no more than the server's reason, if it gave one, and the system call that failed.
        if (!opened.refusal.empty())
            NSLog("X11: cannot open the display \"%s\": the server refused the connection: %s", shown.c_str(),
                  ns::printable(opened.refusal).c_str());
        else if (int screens = screenCountWithoutScreen(name, settings.connectTimeout); screens > 0)
            NSLog("X11: cannot open the display \"%s\": the X server has no such screen (it has %d)",
                  shown.c_str(), screens);
        else if (opened.error != 0 && opened.error != EAGAIN)
            NSLog("X11: cannot open the display \"%s\": %s", shown.c_str(), std::strerror(opened.error));
        else
            NSLog("X11: cannot open the display \"%s\": no X server answered at that name", shown.c_str());
        return nullptr;
    }
    return std::make_unique<X11Connection>(std::move(display), settings.startupId);
}

} // namespace appkit
