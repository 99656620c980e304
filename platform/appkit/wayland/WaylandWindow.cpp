// The platform's headers first: they must not meet the window system's macros.
#include <Foundation/NSLog.h>
#include <Foundation/Program.h>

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

const xdg_surface_listener kXdgSurfaceListener = {&WaylandWindow::xdgSurfaceConfigure};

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

} // namespace

WaylandWindow::WaylandWindow(WaylandConnection& connection, const WindowDescription& description,
                             WindowInput input)
    : _connection(connection), _input(input), _style(description.style),
      _surface(wl_compositor_create_surface(connection.compositor())),
      _width(static_cast<int>(description.contentRect.size.width)),
      _height(static_cast<int>(description.contentRect.size.height)) {
    connection.addWindow(_surface.get(), this);
}

WaylandWindow::~WaylandWindow() {
    _connection.removeWindow(_surface.get());
    destroyRole();
}

void WaylandWindow::setTitle(const char* utf8) {
    _title = utf8;
    if (_toplevel)
        xdg_toplevel_set_title(_toplevel.get(), utf8);
    if (_frame)
        libdecor_frame_set_title(_frame, utf8);
}

void WaylandWindow::show(bool) {
    // The compositor decides which window has the focus; the configure that follows says.
    if (!_toplevel && !_frame)
        createRole();
}

void WaylandWindow::hide() {
    destroyRole();
}

void WaylandWindow::createRole() {
    // The program's name, which its desktop entry's file name matches.
    const char* appId = ns::programName().c_str();
    if (zxdg_decoration_manager_v1* decorations = _connection.decorations()) {
        _xdgSurface.reset(xdg_wm_base_get_xdg_surface(_connection.shell(), _surface.get()));
        xdg_surface_add_listener(_xdgSurface.get(), &kXdgSurfaceListener, this);
        _toplevel.reset(xdg_surface_get_toplevel(_xdgSurface.get()));
        static const xdg_toplevel_listener listener = {&WaylandWindow::toplevelConfigure,
                                                       &WaylandWindow::toplevelClose, nullptr, nullptr};
        xdg_toplevel_add_listener(_toplevel.get(), &listener, this);
        xdg_toplevel_set_title(_toplevel.get(), _title.c_str());
        xdg_toplevel_set_app_id(_toplevel.get(), appId);
        if (!_style.resizable) {
            xdg_toplevel_set_min_size(_toplevel.get(), _width, _height);
            xdg_toplevel_set_max_size(_toplevel.get(), _width, _height);
        }
        _decoration.reset(zxdg_decoration_manager_v1_get_toplevel_decoration(decorations, _toplevel.get()));
        zxdg_toplevel_decoration_v1_set_mode(_decoration.get(),
                                             _style.titled ? ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE
                                                           : ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE);
        wl_surface_commit(_surface.get()); // no buffer before the first configure
        return;
    }
    static libdecor_frame_interface frameInterface = [] {
        libdecor_frame_interface result{};
        result.configure = &WaylandWindow::decoratedConfigure;
        result.close = &WaylandWindow::decoratedClose;
        result.commit = &WaylandWindow::decoratedCommit;
        return result;
    }();
    _frame = libdecor_decorate(_connection.decorator(), _surface.get(), &frameInterface, this);
    if (!_frame) {
        NSLog("Wayland: libdecor cannot decorate the window; it stays hidden");
        return;
    }
    libdecor_frame_set_title(_frame, _title.c_str());
    libdecor_frame_set_app_id(_frame, appId);
    if (!_style.resizable) {
        libdecor_frame_set_min_content_size(_frame, _width, _height);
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
}

void WaylandWindow::destroyRole() {
    if (_frame)
        libdecor_frame_unref(std::exchange(_frame, nullptr));
    _decoration.reset();
    _toplevel.reset();
    _xdgSurface.reset();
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
    bool changed = width != _width || height != _height;
    _width = width;
    _height = height;
    if (_configured) {
        attachBackground();
        wl_surface_commit(_surface.get());
    }
    if (changed)
        _input.resized(width, height);
}

void WaylandWindow::presentBackground() {
    if (!_configured)
        return;
    attachBackground();
    wl_surface_commit(_surface.get());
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

void WaylandWindow::configured(int width, int height, bool activated) {
    bool first = !_configured;
    _configured = true;
    bool resized = width > 0 && height > 0 && (width != _width || height != _height);
    if (resized) {
        _width = width;
        _height = height;
    }
    attachBackground();
    wl_surface_commit(_surface.get());
    if (resized)
        _input.resized(width, height); // which redraws
    else if (first)
        _input.exposed();
    if (activated != _activated) {
        _activated = activated;
        _input.focusChanged(activated);
    }
}

void WaylandWindow::xdgSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    auto* self = static_cast<WaylandWindow*>(data);
    xdg_surface_ack_configure(surface, serial);
    self->configured(self->_pendingWidth, self->_pendingHeight, self->_pendingActivated);
}

void WaylandWindow::toplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height,
                                      wl_array* states) {
    auto* self = static_cast<WaylandWindow*>(data);
    self->_pendingWidth = width;
    self->_pendingHeight = height;
    const auto* begin = static_cast<const uint32_t*>(states->data);
    const auto* end = begin + states->size / sizeof(uint32_t);
    self->_pendingActivated = std::find(begin, end, XDG_TOPLEVEL_STATE_ACTIVATED) != end;
}

void WaylandWindow::toplevelClose(void* data, xdg_toplevel*) {
    static_cast<WaylandWindow*>(data)->_input.closeRequested();
}

void WaylandWindow::decoratedConfigure(libdecor_frame* frame, libdecor_configuration* configuration,
                                       void* data) {
    auto* self = static_cast<WaylandWindow*>(data);
    int width = 0;
    int height = 0;
    if (!libdecor_configuration_get_content_size(configuration, frame, &width, &height)) {
        width = self->_width;
        height = self->_height;
    }
    libdecor_window_state state = LIBDECOR_WINDOW_STATE_NONE;
    libdecor_configuration_get_window_state(configuration, &state);
    libdecor_state* committed = libdecor_state_new(width, height);
    libdecor_frame_commit(frame, committed, configuration);
    libdecor_state_free(committed);
    self->configured(width, height, state & LIBDECOR_WINDOW_STATE_ACTIVE);
}

void WaylandWindow::decoratedClose(libdecor_frame*, void* data) {
    static_cast<WaylandWindow*>(data)->_input.closeRequested();
}

void WaylandWindow::decoratedCommit(libdecor_frame*, void* data) {
    static_cast<WaylandWindow*>(data)->commit();
}

} // namespace appkit
