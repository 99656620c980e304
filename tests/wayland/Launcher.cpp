#include "Launcher.h"

#include "Eventually.h"

#include <wayland-client.h>
#include <xdg-activation-v1-client-protocol.h>
#include <xdg-shell-client-protocol.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

struct Launcher::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    xdg_wm_base* shell = nullptr;
    xdg_activation_v1* activation = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    wl_keyboard* keyboard = nullptr;
    bool configured = false;
    bool shown = false;
    bool focused = false;   // the keyboard entered the window
    uint32_t keySerial = 0; // the serial of the last key pressed in the window
    bool keyPressed = false;
    std::string token;
    bool tokenDone = false;
    std::string why;

    // Reads and handles the compositor's events until `done`, the connection fails, or the hang guard.
    bool dispatchUntil(const std::function<bool()>& done) {
        bool failed = false;
        return eventuallyWaiting([&] { return failed || done(); }, [&] { failed = !dispatchArriving(); },
                                 since(std::chrono::steady_clock::now())) &&
               !failed;
    }

    // Handles the events queued, then waits a moment for more and reads them; false when the connection
    // failed.
    bool dispatchArriving() {
        if (wl_display_dispatch_pending(display) < 0 || wl_display_flush(display) < 0)
            return false;
        while (wl_display_prepare_read(display) != 0)
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        pollfd readable{wl_display_get_fd(display), POLLIN, 0};
        int ready = poll(&readable, 1, 100);
        if (ready <= 0) {
            wl_display_cancel_read(display);
            return ready == 0 || errno == EINTR;
        }
        return wl_display_read_events(display) >= 0;
    }
};

namespace {

using State = Launcher::State;

void keymap(void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) {
    close(fd);
}
void enter(void* data, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) {
    auto* state = static_cast<State*>(data);
    state->focused = surface == state->surface;
}
void leave(void* data, wl_keyboard*, uint32_t, wl_surface*) {
    static_cast<State*>(data)->focused = false;
}
void key(void* data, wl_keyboard*, uint32_t serial, uint32_t, uint32_t, uint32_t pressed) {
    auto* state = static_cast<State*>(data);
    if (pressed == WL_KEYBOARD_KEY_STATE_PRESSED && state->focused) {
        state->keySerial = serial;
        state->keyPressed = true;
    }
}
void modifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void repeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener = {&keymap, &enter, &leave, &key, &modifiers, &repeatInfo};

// The seat's keyboard comes and goes with the keyboards plugged in: here, wtype's virtual one.
void capabilities(void* data, wl_seat* seat, uint32_t capabilities) {
    auto* state = static_cast<State*>(data);
    bool hasKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (hasKeyboard && !state->keyboard) {
        state->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(state->keyboard, &kKeyboardListener, state);
    } else if (!hasKeyboard && state->keyboard) {
        wl_keyboard_destroy(state->keyboard);
        state->keyboard = nullptr;
        state->focused = false;
    }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {&capabilities, &seatName};

void ping(void*, xdg_wm_base* shell, uint32_t serial) {
    xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener kShellListener = {&ping};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* state = static_cast<State*>(data);
    auto bind = [&](const wl_interface* wanted, uint32_t version) {
        return std::strcmp(interface, wanted->name) == 0 ? wl_registry_bind(registry, name, wanted, version)
                                                         : nullptr;
    };
    if (void* bound = bind(&wl_compositor_interface, 4))
        state->compositor = static_cast<wl_compositor*>(bound);
    else if (void* shm = bind(&wl_shm_interface, 1))
        state->shm = static_cast<wl_shm*>(shm);
    else if (void* seat = bind(&wl_seat_interface, 4); seat && !state->seat) {
        state->seat = static_cast<wl_seat*>(seat);
        wl_seat_add_listener(state->seat, &kSeatListener, state);
    } else if (void* shell = bind(&xdg_wm_base_interface, 1)) {
        state->shell = static_cast<xdg_wm_base*>(shell);
        xdg_wm_base_add_listener(state->shell, &kShellListener, state);
    } else if (void* activation = bind(&xdg_activation_v1_interface, 1))
        state->activation = static_cast<xdg_activation_v1*>(activation);
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {&global, &globalRemove};

void surfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    static_cast<State*>(data)->configured = true;
}
const xdg_surface_listener kSurfaceListener = {&surfaceConfigure};

void toplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void toplevelClose(void*, xdg_toplevel*) {}
// Bound at version 1: only the first two events come (the header may list more).
const xdg_toplevel_listener kToplevelListener = [] {
    xdg_toplevel_listener listener{};
    listener.configure = &toplevelConfigure;
    listener.close = &toplevelClose;
    return listener;
}();

void tokenDone(void* data, xdg_activation_token_v1*, const char* token) {
    auto* state = static_cast<State*>(data);
    state->token = token;
    state->tokenDone = true;
}
const xdg_activation_token_v1_listener kTokenListener = {&tokenDone};

// A buffer of one grey, `width` × `height`.
wl_buffer* greyBuffer(wl_shm* shm, int width, int height) {
    int stride = width * 4;
    int size = stride * height;
    int fd = memfd_create("launcher", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) {
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    void* pixels = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels != MAP_FAILED) {
        std::memset(pixels, 0x80, static_cast<size_t>(size));
        munmap(pixels, static_cast<size_t>(size));
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

} // namespace

Launcher::Launcher() : _state(std::make_unique<State>()) {
    State& s = *_state;
    s.display = wl_display_connect(nullptr);
    if (!s.display) {
        s.why = "cannot connect to the compositor";
        return;
    }
    s.registry = wl_display_get_registry(s.display);
    wl_registry_add_listener(s.registry, &kRegistryListener, &s);
    wl_display_roundtrip(s.display);
    if (!s.compositor || !s.shm || !s.seat || !s.shell) {
        s.why = "the compositor offers no compositor, shm, seat or xdg_wm_base";
        return;
    }
    s.surface = wl_compositor_create_surface(s.compositor);
    s.xdgSurface = xdg_wm_base_get_xdg_surface(s.shell, s.surface);
    xdg_surface_add_listener(s.xdgSurface, &kSurfaceListener, &s);
    s.toplevel = xdg_surface_get_toplevel(s.xdgSurface);
    xdg_toplevel_add_listener(s.toplevel, &kToplevelListener, &s);
    xdg_toplevel_set_app_id(s.toplevel, "launcher");
    xdg_toplevel_set_title(s.toplevel, "launcher");
    wl_surface_commit(s.surface);
    if (!s.dispatchUntil([&] { return s.configured; })) {
        s.why = "the compositor never configured the launcher's window";
        return;
    }
    s.buffer = greyBuffer(s.shm, 200, 100);
    if (!s.buffer) {
        s.why = "no buffer for the launcher's window";
        return;
    }
    wl_surface_attach(s.surface, s.buffer, 0, 0);
    wl_surface_damage(s.surface, 0, 0, 200, 100);
    wl_surface_commit(s.surface);
    s.shown = wl_display_roundtrip(s.display) >= 0;
    if (!s.shown)
        s.why = "the connection failed as the launcher's window was shown";
}

bool Launcher::ready(std::string& why) const {
    why = _state->why;
    return _state->shown;
}

std::string Launcher::tokenForAKeyTyped(const std::string& appId, std::string& why) {
    State& s = *_state;
    if (!s.shown) {
        why = s.why;
        return {};
    }
    if (!s.activation) {
        why = "the compositor offers no xdg_activation_v1";
        return {};
    }
    // wtype reading what it types from its standard input: its virtual keyboard is plugged in while
    // that is open, and the seat's keyboard enters the window with the focus; a key typed then.
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        why = "no pipe for wtype";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    char program[] = "/usr/bin/wtype";
    char fromInput[] = "-";
    char* argv[] = {program, fromInput, nullptr};
    pid_t typist = -1;
    int spawned = posix_spawn(&typist, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    if (spawned != 0) {
        close(input[1]);
        why = "cannot start wtype";
        return {};
    }
    bool entered = s.dispatchUntil([&] { return s.focused; });
    bool typed = entered && write(input[1], "a", 1) == 1;
    close(input[1]); // wtype types what it read, and ends
    typed = typed && s.dispatchUntil([&] { return s.keyPressed; });
    int status = 0;
    if (!typed)
        kill(typist, SIGKILL);
    waitpid(typist, &status, 0);
    if (!entered) {
        why = "the seat's keyboard never entered the launcher's window (has it the focus?)";
        return {};
    }
    if (!typed) {
        why = "the key typed never reached the launcher's window";
        return {};
    }
    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(s.activation);
    xdg_activation_token_v1_add_listener(token, &kTokenListener, &s);
    xdg_activation_token_v1_set_serial(token, s.keySerial, s.seat);
    xdg_activation_token_v1_set_surface(token, s.surface);
    xdg_activation_token_v1_set_app_id(token, appId.c_str());
    xdg_activation_token_v1_commit(token);
    if (!s.dispatchUntil([&] { return s.tokenDone; }))
        why = "the compositor gave no token";
    xdg_activation_token_v1_destroy(token);
    return s.token;
}

Launcher::~Launcher() {
    State& s = *_state;
    if (!s.display)
        return;
    if (s.keyboard)
        wl_keyboard_destroy(s.keyboard);
    if (s.toplevel)
        xdg_toplevel_destroy(s.toplevel);
    if (s.xdgSurface)
        xdg_surface_destroy(s.xdgSurface);
    if (s.surface)
        wl_surface_destroy(s.surface);
    if (s.buffer)
        wl_buffer_destroy(s.buffer);
    if (s.activation)
        xdg_activation_v1_destroy(s.activation);
    if (s.shell)
        xdg_wm_base_destroy(s.shell);
    if (s.seat)
        wl_seat_destroy(s.seat);
    if (s.shm)
        wl_shm_destroy(s.shm);
    if (s.compositor)
        wl_compositor_destroy(s.compositor);
    wl_registry_destroy(s.registry);
    wl_display_disconnect(s.display);
}

} // namespace testing_support
