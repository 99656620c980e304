// The platform's headers first: they must not meet the window system's macros.
#include <Foundation/NSLog.h>
#include <Foundation/Program.h>
#include <Foundation/RunLoop.h>

#include "Settings.h"
#include "WaylandWindow.h"

#include <libdecor.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace appkit {

namespace {

// An shm buffer of one colour; nullptr, with a line, when the memory cannot be had.
wl_buffer* solidBuffer(wl_shm* shm, int width, int height, WindowBackground colour) {
    std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::size_t size = stride * static_cast<std::size_t>(height);
    int fd = memfd_create("appkit-window-background", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        NSLog("Wayland: cannot make a %dx%d window background: %s", width, height, std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        NSLog("Wayland: cannot map a %dx%d window background: %s", width, height, std::strerror(errno));
        close(fd);
        return nullptr;
    }
    uint32_t pixel = 0xff000000u | static_cast<uint32_t>(colour.red) << 16 |
                     static_cast<uint32_t>(colour.green) << 8 | static_cast<uint32_t>(colour.blue);
    std::fill_n(static_cast<uint32_t*>(memory), size / 4, pixel);
    munmap(memory, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, static_cast<int32_t>(stride),
                                                  WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

// What of `title` a compositor can be sent: a Wayland message carries 4096 bytes at most (its header, the
// string's length and its closing NUL among them), and a longer one breaks the connection. A title too
// long for one is cut, at a character's start, to what fits.
std::string titleForCompositor(const std::string& title) {
    constexpr std::size_t kMessage = 4096;
    constexpr std::size_t kLongest = kMessage - 8 - 4 - 1; // header, length, NUL
    if (title.size() <= kLongest)
        return title;
    std::size_t end = kLongest;
    while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80)
        --end; // not inside a UTF-8 sequence
    return title.substr(0, end);
}

} // namespace

WaylandWindow::WaylandWindow(WaylandConnection& connection, const WindowDescription& description,
                             WindowInput input)
    : _connection(connection), _input(input), _style(description.style),
      _surface(wl_compositor_create_surface(connection.compositor())),
      _width(static_cast<int>(description.contentRect.size.width)),
      _height(static_cast<int>(description.contentRect.size.height)) {
    connection.addSurface(_surface.get(), this);
}

WaylandWindow::~WaylandWindow() {
    _connection.removeSurface(_surface.get());
    destroyRole();
}

void WaylandWindow::setTitle(const char* utf8) {
    // Wayland's strings are UTF-8: a compositor that gets other bytes passes them on (to its IPC, to
    // the criteria that match windows) or refuses them.
    _title = ns::printable(utf8);
    if (_frame)
        libdecor_frame_set_title(_frame, titleForCompositor(_title).c_str());
}

void WaylandWindow::show(bool) {
    // The compositor decides which window has the focus; the configure that follows says.
    if (_frame)
        return;
    createRole();
    if (!_frame)
        return;
    // Shown means configured: what is drawn next goes to a window the compositor maps. A signal leaves the
    // rest to the run loop, which ends the program.
    const int64_t limit = _connection.configureLimit(); // APPKIT_CONFIGURE_TIMEOUT
    ns::RunLoop::Wait wait = _connection.dispatchUntil([this] { return _configured; }, limit);
    if (wait == ns::RunLoop::Wait::TimedOut) {
        NSLog("Wayland: the compositor sent no configure for the window \"%s\" within %g s; it counts as "
              "hidden until one comes",
              ns::printable(_title).c_str(), seconds(std::chrono::nanoseconds(limit)));
        _configureOverdue = true;
        _input.visibilityChanged();
    }
}

void WaylandWindow::hide() {
    destroyRole();
}

void WaylandWindow::createRole() {
    static libdecor_frame_interface frameInterface = [] {
        libdecor_frame_interface result{};
        result.configure = &WaylandWindow::decoratedConfigure;
        result.close = &WaylandWindow::decoratedClose;
        result.commit = &WaylandWindow::decoratedCommit;
        result.dismiss_popup = &WaylandWindow::decoratedDismissPopup;
        return result;
    }();
    _frame = libdecor_decorate(_connection.decorator(), _surface.get(), &frameInterface, this);
    if (!_frame) {
        NSLog("Wayland: libdecor cannot decorate the window; it stays hidden");
        return;
    }
    libdecor_frame_set_title(_frame, titleForCompositor(_title).c_str());
    // The program's name, which its desktop entry's file name matches; UTF-8, as every Wayland string.
    libdecor_frame_set_app_id(_frame, ns::printable(ns::programName()).c_str());
    // The compositor is told the least the window can be: some room inside, or all of a fixed size (a
    // minimum of 0 × 0, libdecor's default, would let it offer none).
    _minWidth = _style.resizable ? 1 : std::max(1, _width);
    _minHeight = _style.resizable ? 1 : std::max(1, _height);
    libdecor_frame_set_min_content_size(_frame, _minWidth, _minHeight);
    if (!_style.resizable) {
        libdecor_frame_set_max_content_size(_frame, _width, _height);
        libdecor_frame_unset_capabilities(_frame, LIBDECOR_ACTION_RESIZE);
    }
    if (!_style.closable)
        libdecor_frame_unset_capabilities(_frame, LIBDECOR_ACTION_CLOSE);
    if (!_style.miniaturizable)
        libdecor_frame_unset_capabilities(_frame, LIBDECOR_ACTION_MINIMIZE);
    if (!_style.titled)
        libdecor_frame_set_visibility(_frame, false);
    libdecor_frame_map(_frame);
    _connection.decorationsChanged();
}

void WaylandWindow::destroyRole() {
    _frameCallbacks.clear();
    if (_frame) {
        libdecor_frame_unref(std::exchange(_frame, nullptr));
        _connection.decorationsChanged();
    }
    if (_configured) {
        // Unmapped until a new role is configured.
        wl_surface_attach(_surface.get(), nullptr, 0, 0);
        wl_surface_commit(_surface.get());
    }
    _configured = false;
    _activated = false;
}

void WaylandWindow::requestContentSize(int width, int height) {
    // A window that the compositor does not constrain has the size its client gives it.
    if (_frame) {
        libdecor_state* state = libdecor_state_new(width, height);
        libdecor_frame_commit(_frame, state, nullptr);
        libdecor_state_free(state);
    }
    resize(width, height);
}

void WaylandWindow::resize(int width, int height) {
    bool changed = width != _width || height != _height;
    _width = width;
    _height = height;
    // The window's new geometry and background go out first: a compositor that holds the views' buffers
    // until the window answers its configure (sway does) would otherwise leave the views no buffer to
    // draw the new size into. Then the views draw at the new size, and one more commit of the window,
    // after their frames, is the compositor's last word on the window's size. (A synchronised subsurface
    // would make it one step, but a view's frames go out when its frame clock says, not with the window's
    // commits: made synchronised, the view shows no frame at all. The test, in
    // tests/wayland/WaylandTests.cpp: BrenvixOnWayland.TheCompositorsSizeReachesTheView)
    if (_configured) {
        attachBackground();
        wl_surface_commit(_surface.get());
    }
    if (!changed)
        return;
    _input.resized(width, height);
    if (_configured)
        wl_surface_commit(_surface.get());
}

bool WaylandWindow::presentBackground() {
    if (!_configured)
        return false; // nobody can see it
    attachBackground();
    requestFrameCallback(_surface.get());
    wl_surface_commit(_surface.get());
    return true;
}

void WaylandWindow::addView(wl_surface* surface) {
    _connection.addSurface(surface, this);
    _views.push_back(surface);
}

void WaylandWindow::removeView(wl_surface* surface) {
    _connection.removeSurface(surface);
    std::erase(_views, surface);
    // A callback asked of the view's surface goes with it, unanswered: if it was the only one, the window
    // asks again of the surfaces it keeps, lest it wait for nothing (its timer put off while it rests).
    std::size_t pending = _frameCallbacks.size();
    std::erase_if(_frameCallbacks, [surface](const AskedFrame& asked) { return asked.surface == surface; });
    if (pending > 0 && _frameCallbacks.empty())
        askForFrame();
}

void WaylandWindow::viewPresenting(wl_surface* surface) {
    requestFrameCallback(surface); // the view's swap commits it
}

void WaylandWindow::commit() {
    if (_configured)
        wl_surface_commit(_surface.get());
}

void WaylandWindow::attachBackground() {
    if (!_background || _backgroundWidth != _width || _backgroundHeight != _height) {
        _background.reset(
            solidBuffer(_connection.shm(), std::max(1, _width), std::max(1, _height), kWindowBackground));
        _backgroundWidth = _width;
        _backgroundHeight = _height;
    }
    if (!_background)
        return;
    wl_surface_attach(_surface.get(), _background.get(), 0, 0);
    wl_surface_damage_buffer(_surface.get(), 0, 0, std::max(1, _width), std::max(1, _height));
}

void WaylandWindow::decoratedConfigure(libdecor_frame* frame, libdecor_configuration* configuration,
                                       void* data) {
    auto* self = static_cast<WaylandWindow*>(data);
    libdecor_window_state state = LIBDECOR_WINDOW_STATE_NONE;
    libdecor_configuration_get_window_state(configuration, &state);
    constexpr int kConstrained = LIBDECOR_WINDOW_STATE_MAXIMIZED | LIBDECOR_WINDOW_STATE_FULLSCREEN |
                                 LIBDECOR_WINDOW_STATE_TILED_LEFT | LIBDECOR_WINDOW_STATE_TILED_RIGHT |
                                 LIBDECOR_WINDOW_STATE_TILED_TOP | LIBDECOR_WINDOW_STATE_TILED_BOTTOM;
    bool constrained = state & kConstrained;
    // Entering a constrained state, the window keeps the size it had, to return to it.
    if (constrained && !self->_constrained) {
        self->_restoreWidth = self->_width;
        self->_restoreHeight = self->_height;
    }
    int width = self->_width;
    int height = self->_height;
    if (!libdecor_configuration_get_content_size(configuration, frame, &width, &height) && !constrained &&
        self->_restoreWidth > 0) {
        // 0 × 0: the client chooses. Back from maximised, full screen or tiled, that is the size the
        // window had before; otherwise it keeps the size it has.
        width = self->_restoreWidth;
        height = self->_restoreHeight;
    }
    // A size with no room inside (a compositor's frame, or its border, larger than what it configured:
    // sway and KWin then send sizes of 0 or less) still leaves the window its least content: the geometry
    // it answers with must be positive, or the compositor ends the connection. The window is then larger
    // than configured, as a client may be when the size given is not one it can have.
    width = std::max(width, self->_minWidth);
    height = std::max(height, self->_minHeight);
    if (!constrained)
        self->_restoreWidth = self->_restoreHeight = 0;
    self->_constrained = constrained;
    libdecor_state* committed = libdecor_state_new(width, height);
    libdecor_frame_commit(frame, committed, configuration);
    libdecor_state_free(committed);

    bool first = !self->_configured;
    self->_configured = true;
    // What was asked before this configure may never be answered (a compositor may hold back the answer
    // for good once it has hidden the window): it is asked anew once the window has answered the
    // configure, with commits of its own unless what goes out asks.
    self->_frameCallbacks.clear();
    if (std::exchange(self->_configureOverdue, false))
        self->_input.visibilityChanged();
    bool sized = width != self->_width || height != self->_height;
    self->resize(width, height); // which redraws when the size changed
    if (first) {
        // A launcher's token, if the program was given one, lets its first window take the focus; a
        // compositor takes it only for a surface that has its role and content, which it now has.
        self->_connection.activateWithLaunchToken(self->_surface.get());
    }
    if (first && !sized)
        self->_input.exposed();
    self->askForFrame(); // unless what went out asked already
    bool activated = state & LIBDECOR_WINDOW_STATE_ACTIVE;
    if (activated != self->_activated) {
        self->_activated = activated;
        self->_input.focusChanged(activated);
    }
}

void WaylandWindow::requestFrameCallback(wl_surface* surface) {
    if (!_configured || std::any_of(_frameCallbacks.begin(), _frameCallbacks.end(),
                                    [surface](const AskedFrame& asked) { return asked.surface == surface; }))
        return;
    static constexpr wl_callback_listener listener{&WaylandWindow::frameDone};
    _frameCallbacks.push_back({surface, WaylandHandle<wl_callback>(wl_surface_frame(surface))});
    wl_callback_add_listener(_frameCallbacks.back().callback.get(), &listener, this);
    _input.frameAsked();
}

void WaylandWindow::askForFrame() {
    if (!_frameCallbacks.empty() || !_configured)
        return; // asked already, or nothing of the window is on screen to ask of
    requestFrameCallback(_surface.get());
    wl_surface_commit(_surface.get());
    for (wl_surface* view : _views) {
        requestFrameCallback(view);
        wl_surface_commit(view); // no new buffer: the view's frame stays as it is
    }
}

void WaylandWindow::frameDone(void* data, wl_callback*, uint32_t) {
    auto* self = static_cast<WaylandWindow*>(data);
    // One answer is enough: the others asked with it are not waited for.
    self->_frameCallbacks.clear();
    self->_input.frameWanted();
}

void WaylandWindow::decoratedClose(libdecor_frame*, void* data) {
    static_cast<WaylandWindow*>(data)->_input.closeRequested();
}

void WaylandWindow::decoratedCommit(libdecor_frame*, void* data) {
    static_cast<WaylandWindow*>(data)->commit();
}

void WaylandWindow::decoratedDismissPopup(libdecor_frame* frame, const char*, void* data) {
    // The window has no popups: the grab is the connection's, held while the seat had no pointer, and a
    // click on this window's decoration ends it.
    static_cast<WaylandWindow*>(data)->_connection.releaseDecorations(frame);
}

} // namespace appkit
