// The platform's headers first: they must not meet the window system's macros.
#include <Foundation/NSLog.h>
#include <Foundation/RunLoop.h>

#include "Backends.h"
#include "ExitStatus.h"
#include "ShownTime.h"
#include "WaylandConnection.h"
#include "WaylandWindow.h"

#include <libdecor.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>

namespace appkit {

namespace {

const wl_registry_listener kRegistryListener = {&WaylandConnection::registryGlobal,
                                                &WaylandConnection::registryGlobalRemove};

void onDecoratorError(libdecor*, libdecor_error error, const char* message) {
    NSLog("Wayland: libdecor error %d: %s", static_cast<int>(error),
          ns::printable(message ? message : "").c_str());
}

// What libwayland last said (the process has one handler for it): kept for the line that reports the
// failure it belongs to, or said in a line of its own before the run loop sleeps.
std::string gLibraryMessage;

void onLibraryMessage(const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    if (message.starts_with("error: "))
        message.erase(0, 7);
    if (!gLibraryMessage.empty()) // the one before it was not claimed by a failure
        NSLog("Wayland: %s", ns::printable(gLibraryMessage).c_str());
    gLibraryMessage = std::move(message);
}

// Takes what libwayland last said, escaped; empty if it said nothing since.
std::string takeLibraryMessage() {
    return ns::printable(std::exchange(gLibraryMessage, {}));
}

// The compositor's message of a protocol error as libwayland logs it, without the object and the code
// that it puts first ("xdg_surface@25: error -1: " or "xdg_surface#25: error -1: ", as the library at hand
// names objects, "[destroyed object]: error 4: "): the failure's line names them itself, the code as the
// protocol has it, unsigned (libwayland prints it signed). The test, run on both forms' libraries, in
// tests/wayland/WaylandTests.cpp:
//   BrenvixOnWayland.AProtocolErrorIsOneLineWithTheCodeOnce
std::string withoutErrorPrefix(const std::string& message) {
    std::size_t marker = message.find(": error ");
    if (marker == std::string::npos)
        return message;
    std::string object = message.substr(0, marker);
    if (object != "[destroyed object]" && (object.empty() || object.find(' ') != std::string::npos))
        return message;
    std::size_t code = marker + 8;
    std::size_t first = code + (message.compare(code, 1, "-") == 0 ? 1 : 0);
    std::size_t end = message.find_first_not_of("0123456789", first);
    if (end == first || end == std::string::npos || message.compare(end, 2, ": ") != 0)
        return message;
    return message.substr(end + 2);
}

void sayLibraryMessage() {
    if (std::string message = takeLibraryMessage(); !message.empty())
        NSLog("Wayland: %s", message.c_str());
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

WaylandConnection::WaylandConnection(wl_display* display, std::string launchToken, int64_t configureLimit)
    : _display(display), _launchToken(std::move(launchToken)), _configureLimit(configureLimit) {
    // The run loop reads and dispatches the compositor's events from now on, until the connection goes.
    ns::RunLoop& loop = ns::RunLoop::current();
    loop.addReader(wl_display_get_fd(_display), &WaylandConnection::readEvents, this);
    loop.addBeforeSleep(&WaylandConnection::flushRequests, this);
}

WaylandConnection::~WaylandConnection() {
    ns::RunLoop& loop = ns::RunLoop::current();
    loop.removeReader(wl_display_get_fd(_display));
    loop.removeBeforeSleep(&WaylandConnection::flushRequests, this);
    _keyboard.reset();
    _pointer.reset();
    _pointerBack.reset();
    _seat.reset();
    _outputs.clear();
    if (_decorator)
        libdecor_unref(_decorator);
    _activation.reset();
    _presentation.reset();
    _shell.reset();
    _shm.reset();
    _subcompositor.reset();
    _compositor.reset();
    _registry.reset();
    wl_display_disconnect(_display);
}

int64_t WaylandConnection::presentationTimeOnMonotonicClock(int64_t when) const {
    return shownOnMonotonicClock(when, 1, _presentationClock, ns::RunLoop::current().now());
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
    } else if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
        self->_activation.reset(static_cast<xdg_activation_v1*>(bind(&xdg_activation_v1_interface, 1)));
    } else if (std::strcmp(interface, wp_presentation_interface.name) == 0) {
        self->_presentation.reset(static_cast<wp_presentation*>(bind(&wp_presentation_interface, 1)));
        static const wp_presentation_listener listener = {[](void* connection, wp_presentation*,
                                                             uint32_t clock) {
            static_cast<WaylandConnection*>(connection)->_presentationClock = static_cast<clockid_t>(clock);
        }};
        wp_presentation_add_listener(self->_presentation.get(), &listener, self);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
        auto output = std::make_unique<Output>();
        output->name = name;
        output->output.reset(static_cast<wl_output*>(bind(&wl_output_interface, 2)));
        // Version 2: the geometry, mode, done and scale events; only the scale matters here.
        static const wl_output_listener listener = [] {
            wl_output_listener result{};
            result.geometry = [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                                 const char*, int32_t) {};
            result.mode = [](void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {};
            result.done = [](void*, wl_output*) {};
            result.scale = [](void* entry, wl_output*, int32_t factor) {
                static_cast<Output*>(entry)->scale = factor;
            };
            return result;
        }();
        wl_output_add_listener(output->output.get(), &listener, output.get());
        self->_outputs.push_back(std::move(output));
    }
}

void WaylandConnection::registryGlobalRemove(void* data, wl_registry*, uint32_t name) {
    auto* self = static_cast<WaylandConnection*>(data);
    std::erase_if(self->_outputs,
                  [name](const std::unique_ptr<Output>& output) { return output->name == name; });
}

int WaylandConnection::outputScale() const {
    int scale = 1;
    for (const std::unique_ptr<Output>& output : _outputs)
        scale = std::max(scale, output->scale);
    return scale;
}

void WaylandConnection::activateWithLaunchToken(wl_surface* surface) {
    if (_launchToken.empty() || !_activation)
        return;
    xdg_activation_v1_activate(_activation.get(), _launchToken.c_str(), surface);
    _launchToken.clear(); // a token is good for one activation
}

void WaylandConnection::seatCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
    auto* self = static_cast<WaylandConnection*>(data);
    bool hasKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (hasKeyboard && !self->_keyboard)
        self->_keyboard = std::make_unique<WaylandKeyboard>(*self, seat);
    else if (!hasKeyboard)
        self->_keyboard.reset();
    bool hasPointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (hasPointer && !self->_pointer) {
        self->_pointer = std::make_unique<WaylandPointer>(*self, seat);
        if (self->_decorationsHeld) {
            // The compositor told libdecor's seat with this one: once it answers a sync asked now, libdecor
            // has its pointer again.
            static constexpr wl_callback_listener kBack{[](void* connection, wl_callback*, uint32_t) {
                auto* told = static_cast<WaylandConnection*>(connection);
                told->_pointerBack.reset();
                told->decorationsChanged();
            }};
            self->_pointerBack.reset(wl_display_sync(self->_display));
            wl_callback_add_listener(self->_pointerBack.get(), &kBack, self);
        }
    } else if (!hasPointer && self->_pointer) {
        self->_pointer.reset();
        self->_pointerBack.reset();
        self->holdDecorations();
    }
}

void WaylandConnection::seatName(void* data, wl_seat*, const char* name) {
    static_cast<WaylandConnection*>(data)->_seatName = name ? name : "";
}

namespace {

// The decoration frames of the windows shown, each once (a window names several surfaces).
std::vector<libdecor_frame*>
decorationFrames(const std::vector<std::pair<wl_surface*, WaylandWindow*>>& surfaces) {
    std::vector<libdecor_frame*> frames;
    for (const auto& [surface, window] : surfaces)
        if (libdecor_frame* frame = window->decorationFrame();
            frame && std::find(frames.begin(), frames.end(), frame) == frames.end())
            frames.push_back(frame);
    return frames;
}

} // namespace

void WaylandConnection::holdDecorations() {
    std::vector<libdecor_frame*> frames = decorationFrames(_surfaces);
    // No frame, no decoration to hold a focus; a seat without a name cannot be named to libdecor.
    if (_decorationsHeld || frames.empty() || _seatName.empty())
        return;
    libdecor_frame_popup_grab(frames.front(), _seatName.c_str());
    _decorationsHeld = true;
}

void WaylandConnection::releaseDecorations(libdecor_frame* clicked) {
    if (!_decorationsHeld)
        return;
    libdecor_frame* frame = clicked;
    if (!frame) {
        // Not before libdecor's seat has its pointer again (the release sets the cursor on it), and only
        // where its focus, if it kept one, can be on no other window's decoration.
        std::vector<libdecor_frame*> frames = decorationFrames(_surfaces);
        if (!_pointer || _pointerBack || frames.size() != 1)
            return;
        frame = frames.front();
    }
    libdecor_frame_popup_ungrab(frame, _seatName.c_str());
    _decorationsHeld = false;
}

void WaylandConnection::addSurface(wl_surface* surface, WaylandWindow* window) {
    _surfaces.emplace_back(surface, window);
}

void WaylandConnection::removeSurface(wl_surface* surface) {
    std::erase_if(_surfaces, [surface](const auto& entry) { return entry.first == surface; });
    if (_keyboard)
        _keyboard->surfaceGone(surface);
}

bool WaylandConnection::ownsSurface(wl_surface* surface) const {
    return std::any_of(_surfaces.begin(), _surfaces.end(),
                       [surface](const auto& entry) { return entry.first == surface; });
}

WaylandWindow* WaylandConnection::windowFor(wl_surface* surface) const {
    if (!surface)
        return nullptr;
    for (const auto& [windowSurface, window] : _surfaces)
        if (windowSurface == surface)
            return window;
    for (const auto& [windowSurface, window] : _surfaces)
        if (window->activated())
            return window;
    return nullptr;
}

void WaylandConnection::ping(void*, xdg_wm_base* shell, uint32_t serial) {
    xdg_wm_base_pong(shell, serial);
}

bool WaylandConnection::bindGlobals(const std::string& shownName, int64_t answerLimit) {
    _registry.reset(wl_display_get_registry(_display));
    wl_registry_add_listener(_registry.get(), &kRegistryListener, this);
    // The compositor's globals come before its answer to a sync asked after them. A socket that accepts
    // the connection and says nothing (a hung compositor) would keep a plain round trip waiting for ever.
    bool answered = false;
    static constexpr wl_callback_listener kAnswered{
        [](void* flag, wl_callback*, uint32_t) { *static_cast<bool*>(flag) = true; }};
    WaylandHandle<wl_callback> sync(wl_display_sync(_display));
    wl_callback_add_listener(sync.get(), &kAnswered, &answered);
    if (dispatchUntil([&] { return answered; }, answerLimit) != ns::RunLoop::Wait::Readable) {
        NSLog("Wayland: cannot use the compositor \"%s\": it accepted the connection but did not answer "
              "within %g seconds",
              shownName.c_str(), seconds(std::chrono::nanoseconds(answerLimit)));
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
    // libdecor asks the compositor what it offers, and waits for the answer, now: showing a window
    // later waits for nothing but the window's configure.
    _decorator = libdecor_new(_display, decoratorInterface());
    if (!_decorator) {
        NSLog("Wayland: libdecor cannot start; windows cannot be decorated");
        return false;
    }
    return true;
}

ns::RunLoop::Wait WaylandConnection::dispatchUntil(const std::function<bool()>& done, int64_t timeout) {
    int64_t deadline = ns::RunLoop::current().now() + timeout;
    for (;;) {
        if (wl_display_dispatch_pending(_display) < 0)
            connectionFailed();
        if (done())
            return ns::RunLoop::Wait::Readable;
        if (wl_display_prepare_read(_display) != 0)
            continue; // events were queued meanwhile: dispatch them first
        // A full socket (a compositor that reads nothing) keeps the rest for later.
        if (wl_display_flush(_display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(_display);
            connectionFailed();
        }
        ns::RunLoop::Wait wait = ns::RunLoop::current().waitUntil(deadline, wl_display_get_fd(_display));
        if (wait != ns::RunLoop::Wait::Readable) {
            wl_display_cancel_read(_display);
            return wait;
        }
        if (wl_display_read_events(_display) < 0)
            connectionFailed();
    }
}

std::unique_ptr<PlatformWindow> WaylandConnection::createWindow(const WindowDescription& description,
                                                                WindowInput input) {
    return std::make_unique<WaylandWindow>(*this, description, input);
}

void WaylandConnection::connectionFailed() {
    int error = wl_display_get_error(_display);
    if (error == 0) {
        // A request that could not be written because the compositor had closed the connection (EPIPE)
        // leaves libwayland without an error of its own, while what the compositor said last, a protocol
        // error most often, still waits in the socket: it is read, up to the end the compositor made.
        error = errno != 0 ? errno : EPIPE;
        pollfd readable{wl_display_get_fd(_display), POLLIN, 0};
        while (wl_display_get_error(_display) == 0) {
            if (wl_display_prepare_read(_display) != 0) {
                wl_display_dispatch_pending(_display);
                continue;
            }
            if (poll(&readable, 1, 1000) != 1) { // closed, it is readable at once
                wl_display_cancel_read(_display);
                break;
            }
            if (wl_display_read_events(_display) == 0)
                wl_display_dispatch_pending(_display);
        }
        if (wl_display_get_error(_display) != 0)
            error = wl_display_get_error(_display);
    }
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        uint32_t id = 0;
        uint32_t code = wl_display_get_protocol_error(_display, &interface, &id);
        std::string said = withoutErrorPrefix(takeLibraryMessage());
        NSLog("Wayland: protocol error %u on %s@%u%s%s; exiting", code,
              interface ? interface->name : "an object", id, said.empty() ? "" : ": ", said.c_str());
    } else {
        sayLibraryMessage();
        NSLog("Wayland: the connection to the compositor was lost (%s); exiting", std::strerror(error));
    }
    // Nothing of ours can be torn down through a broken connection.
    ExitStatus::endNow(error == EPROTO ? "the compositor ended the connection" : "the compositor was lost");
}

void WaylandConnection::readEvents(void* context) {
    auto* self = static_cast<WaylandConnection*>(context);
    // Reads what the socket holds without waiting: a present may have read it since the run loop saw it
    // readable (into the present's own queue, say), and wl_display_dispatch would then wait for more.
    if (wl_display_prepare_read(self->_display) == 0 && wl_display_read_events(self->_display) < 0)
        self->connectionFailed();
    if (wl_display_dispatch_pending(self->_display) < 0)
        self->connectionFailed();
}

void WaylandConnection::flushRequests(void* context) {
    auto* self = static_cast<WaylandConnection*>(context);
    sayLibraryMessage();
    // Nothing may wait in the queue while the loop sleeps: a handler that presents reads the socket, and
    // what it read then (a key, say) would wait for the next thing the socket brings. The queue is empty
    // when a read can be prepared; the read itself is the run loop's, once the socket is readable.
    while (wl_display_prepare_read(self->_display) != 0)
        if (wl_display_dispatch_pending(self->_display) < 0)
            self->connectionFailed();
    wl_display_cancel_read(self->_display);
    if (wl_display_flush(self->_display) < 0 && errno != EAGAIN)
        self->connectionFailed();
}

std::unique_ptr<WindowSystem> connectWayland(const Settings& settings) {
    const std::string& name = settings.waylandDisplay;
    // A connection handed over in WAYLAND_SOCKET is the one libwayland takes, whatever the name.
    std::string shown =
        ns::printable(!settings.waylandSocket.empty() ? "WAYLAND_SOCKET=" + settings.waylandSocket
                      : name.empty()                  ? "wayland-0"
                                                      : name);
    wl_log_set_handler_client(&onLibraryMessage);
    wl_display* display = wl_display_connect(name.empty() ? nullptr : name.c_str());
    if (!display) {
        int error = errno;
        std::string said = takeLibraryMessage();
        NSLog("Wayland: cannot connect to the compositor \"%s\": %s", shown.c_str(),
              said.empty() ? std::strerror(error) : said.c_str());
        return nullptr;
    }
    auto connection = std::make_unique<WaylandConnection>(display, settings.activationToken,
                                                          settings.configureTimeout.count());
    if (!connection->bindGlobals(shown, settings.connectTimeout.count()))
        return nullptr;
    return connection;
}

} // namespace appkit
