// The platform's headers first: they must not meet the window system's macros.
#include <Foundation/NSLog.h>
#include <Foundation/RunLoop.h>

#include "../Platform.h"
#include "WaylandConnection.h"
#include "WaylandWindow.h"

#include <libdecor.h>
#include <sys/mman.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace appkit {

namespace {

const wl_registry_listener kRegistryListener = {&WaylandConnection::registryGlobal,
                                                &WaylandConnection::registryGlobalRemove};

void onDecoratorError(libdecor*, libdecor_error error, const char* message) {
    NSLog("Wayland: libdecor error %d: %s", static_cast<int>(error), message ? message : "");
}

libdecor_interface* decoratorInterface() {
    static libdecor_interface interface = [] {
        libdecor_interface result{};
        result.error = &onDecoratorError;
        return result;
    }();
    return &interface;
}

} // namespace

WaylandConnection::WaylandConnection(wl_display* display) : _display(display) {}

void WaylandConnection::start() {
    ns::RunLoop& loop = ns::RunLoop::current();
    loop.addReader(wl_display_get_fd(_display), &WaylandConnection::readEvents, this);
    loop.addBeforeSleep(&WaylandConnection::flushRequests, this);
}

WaylandConnection::~WaylandConnection() {
    if (_keyState)
        xkb_state_unref(_keyState);
    if (_keymap)
        xkb_keymap_unref(_keymap);
    if (_xkb)
        xkb_context_unref(_xkb);
    _keyboard.reset();
    _seat.reset();
    if (_decorator)
        libdecor_unref(_decorator);
    _decorations.reset();
    _shell.reset();
    _shm.reset();
    _subcompositor.reset();
    _compositor.reset();
    _registry.reset();
    wl_display_disconnect(_display);
}

void WaylandConnection::registryGlobal(void* data, wl_registry* registry, uint32_t name,
                                       const char* interface, uint32_t version) {
    auto* self = static_cast<WaylandConnection*>(data);
    auto bind = [&](const wl_interface* wanted, uint32_t highest) {
        return wl_registry_bind(registry, name, wanted, std::min(version, highest));
    };
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        self->_compositor.reset(static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4)));
    } else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0) {
        self->_subcompositor.reset(static_cast<wl_subcompositor*>(bind(&wl_subcompositor_interface, 1)));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        self->_shm.reset(static_cast<wl_shm*>(bind(&wl_shm_interface, 1)));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        self->_shell.reset(static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 2)));
        static const xdg_wm_base_listener listener = {&WaylandConnection::ping};
        xdg_wm_base_add_listener(self->_shell.get(), &listener, self);
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->_seat) {
        self->_seat.reset(static_cast<wl_seat*>(bind(&wl_seat_interface, 5)));
        static const wl_seat_listener listener = {&WaylandConnection::seatCapabilities,
                                                  &WaylandConnection::seatName};
        wl_seat_add_listener(self->_seat.get(), &listener, self);
    } else if (std::strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0) {
        self->_decorations.reset(
            static_cast<zxdg_decoration_manager_v1*>(bind(&zxdg_decoration_manager_v1_interface, 1)));
    }
}

void WaylandConnection::seatCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
    auto* self = static_cast<WaylandConnection*>(data);
    bool hasKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (hasKeyboard && !self->_keyboard) {
        self->_keyboard.reset(wl_seat_get_keyboard(seat));
        static const wl_keyboard_listener listener = {
            &WaylandConnection::keymap, &WaylandConnection::keyboardEnter, &WaylandConnection::keyboardLeave,
            &WaylandConnection::key,    &WaylandConnection::modifiers,     &WaylandConnection::repeatInfo};
        wl_keyboard_add_listener(self->_keyboard.get(), &listener, self);
    } else if (!hasKeyboard && self->_keyboard) {
        self->_keyboard.reset();
        self->_keyboardFocus = nullptr;
    }
}

void WaylandConnection::keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto* self = static_cast<WaylandConnection*>(data);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        close(fd);
        return;
    }
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED) {
        NSLog("Wayland: cannot read the keyboard's keymap: %s", std::strerror(errno));
        return;
    }
    if (!self->_xkb)
        self->_xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap =
        self->_xkb ? xkb_keymap_new_from_string(self->_xkb, static_cast<const char*>(text),
                                                XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                   : nullptr;
    munmap(text, size);
    if (!keymap) {
        NSLog("Wayland: the keyboard's keymap cannot be compiled; its keys are ignored");
        return;
    }
    if (self->_keyState)
        xkb_state_unref(self->_keyState);
    if (self->_keymap)
        xkb_keymap_unref(self->_keymap);
    self->_keymap = keymap;
    self->_keyState = xkb_state_new(keymap);
}

void WaylandConnection::keyboardEnter(void* data, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) {
    static_cast<WaylandConnection*>(data)->_keyboardFocus = surface;
}

void WaylandConnection::keyboardLeave(void* data, wl_keyboard*, uint32_t, wl_surface*) {
    static_cast<WaylandConnection*>(data)->_keyboardFocus = nullptr;
}

void WaylandConnection::modifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                                  uint32_t locked, uint32_t group) {
    auto* self = static_cast<WaylandConnection*>(data);
    if (self->_keyState)
        xkb_state_update_mask(self->_keyState, depressed, latched, locked, 0, 0, group);
}

void WaylandConnection::key(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
    auto* self = static_cast<WaylandConnection*>(data);
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !self->_keyState)
        return;
    // Evdev codes are 8 below the keymap's.
    xkb_keysym_t symbol = xkb_state_key_get_one_sym(self->_keyState, key + 8);
    bool control =
        xkb_state_mod_name_is_active(self->_keyState, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
    if (!control || (symbol != XKB_KEY_q && symbol != XKB_KEY_w))
        return;
    for (const auto& [surface, window] : self->_windows)
        if (surface == self->_keyboardFocus) {
            window->keyCommand(symbol == XKB_KEY_q ? KeyCommand::Quit : KeyCommand::Close);
            return;
        }
}

void WaylandConnection::addWindow(wl_surface* surface, WaylandWindow* window) {
    _windows.emplace_back(surface, window);
}

void WaylandConnection::removeWindow(wl_surface* surface) {
    std::erase_if(_windows, [surface](const auto& entry) { return entry.first == surface; });
    if (_keyboardFocus == surface)
        _keyboardFocus = nullptr;
}

void WaylandConnection::ping(void*, xdg_wm_base* shell, uint32_t serial) {
    xdg_wm_base_pong(shell, serial);
}

bool WaylandConnection::bindGlobals() {
    _registry.reset(wl_display_get_registry(_display));
    wl_registry_add_listener(_registry.get(), &kRegistryListener, this);
    if (wl_display_roundtrip(_display) < 0) {
        NSLog("Wayland: the compositor did not answer: %s", std::strerror(errno));
        return false;
    }
    const char* missing = !_compositor      ? "wl_compositor"
                          : !_subcompositor ? "wl_subcompositor"
                          : !_shm           ? "wl_shm"
                          : !_shell         ? "xdg_wm_base"
                                            : nullptr;
    if (missing) {
        NSLog("Wayland: the compositor does not offer %s", missing);
        return false;
    }
    return true;
}

libdecor* WaylandConnection::decorator() {
    if (!_decorator)
        _decorator = libdecor_new(_display, decoratorInterface());
    return _decorator;
}

std::unique_ptr<PlatformWindow> WaylandConnection::createWindow(const WindowDescription& description,
                                                                WindowEvents& events) {
    return std::make_unique<WaylandWindow>(*this, description, events);
}

void WaylandConnection::connectionFailed() {
    int error = wl_display_get_error(_display);
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        uint32_t id = 0;
        uint32_t code = wl_display_get_protocol_error(_display, &interface, &id);
        NSLog("Wayland: protocol error %u on %s@%u; exiting", code, interface ? interface->name : "an object",
              id);
    } else {
        NSLog("Wayland: the connection to the compositor was lost (%s); exiting", std::strerror(error));
    }
    // Nothing of ours can be torn down through a broken connection.
    _exit(1);
}

void WaylandConnection::readEvents(void* context) {
    auto* self = static_cast<WaylandConnection*>(context);
    if (wl_display_dispatch(self->_display) < 0)
        self->connectionFailed();
}

void WaylandConnection::flushRequests(void* context) {
    auto* self = static_cast<WaylandConnection*>(context);
    if (wl_display_dispatch_pending(self->_display) < 0)
        self->connectionFailed();
    if (wl_display_flush(self->_display) < 0 && errno != EAGAIN)
        self->connectionFailed();
}

std::unique_ptr<WindowSystem> createWaylandWindowSystem() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    std::string shown = ns::printable(name && *name ? name : "wayland-0");
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        NSLog("Wayland: cannot connect to the compositor \"%s\": %s", shown.c_str(), std::strerror(errno));
        return nullptr;
    }
    auto connection = std::make_unique<WaylandConnection>(display);
    if (!connection->bindGlobals())
        return nullptr;
    connection->start();
    return connection;
}

} // namespace appkit
