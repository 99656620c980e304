#pragma once
// Owners of Xlib resources.

#include <X11/Xlib.h>

#include <memory>
#include <utility>

namespace appkit {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// An X window and the colormap made for its visual, destroyed together.
class WindowHandle {
public:
    WindowHandle() = default;
    WindowHandle(Display* display, ::Window window, Colormap colormap = None)
        : _display(display), _window(window), _colormap(colormap) {}
    WindowHandle(WindowHandle&& other) noexcept { *this = std::move(other); }
    WindowHandle& operator=(WindowHandle&& other) noexcept {
        reset();
        _display = other._display;
        _window = std::exchange(other._window, None);
        _colormap = std::exchange(other._colormap, None);
        return *this;
    }
    ~WindowHandle() { reset(); }

    void reset() {
        if (_window != None)
            XDestroyWindow(_display, _window);
        if (_colormap != None)
            XFreeColormap(_display, _colormap);
        _window = None;
        _colormap = None;
    }
    // The server destroyed the window already (another client did): forget it without a request. The
    // colormap is still ours.
    void forget() { _window = None; }
    ::Window get() const { return _window; }

private:
    Display* _display = nullptr;
    ::Window _window = None;
    Colormap _colormap = None;
};

} // namespace appkit
