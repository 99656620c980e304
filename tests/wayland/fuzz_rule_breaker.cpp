// A Wayland client that breaks one rule of the protocols on purpose, for the fuzzing compositor's own
// test: each run must end with the compositor naming the rule broken. No real client can be made to
// break them at will.
//
//   fuzz_rule_breaker RULE     RULE: negative-geometry, unsent-serial, serial-acked-twice,
//                              buffer-before-configure, buffer-not-a-multiple-of-its-scale,
//                              xdg-surface-before-its-toplevel
//
// It shows an xdg_toplevel as a client should (an initial commit without a buffer, the first configure
// acknowledged) unless RULE is broken before, then breaks RULE, and then keeps answering the compositor
// (pings too) until its connection or its life ends.

#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

wl_compositor* gCompositor = nullptr;
wl_shm* gShm = nullptr;
xdg_wm_base* gShell = nullptr;
uint32_t gSerial = 0;
bool gConfigured = false;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        gCompositor =
            static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        gShm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        gShell = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 2));
}
void globalGone(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry{&global, &globalGone};

void ping(void*, xdg_wm_base* shell, uint32_t serial) {
    xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener kShell{&ping};

void configure(void*, xdg_surface*, uint32_t serial) {
    gSerial = serial;
    gConfigured = true;
}
const xdg_surface_listener kXdgSurface{&configure};

void toplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void toplevelClose(void*, xdg_toplevel*) {}
// Its later events (configure_bounds, wm_capabilities) are not asked for: version 2.
const xdg_toplevel_listener kToplevel = [] {
    xdg_toplevel_listener listener{};
    listener.configure = &toplevelConfigure;
    listener.close = &toplevelClose;
    return listener;
}();

wl_buffer* buffer(int width, int height) {
    int fd = memfd_create("rule-breaker", MFD_CLOEXEC);
    int size = width * height * 4;
    if (fd < 0 || ftruncate(fd, size) != 0) {
        std::perror("Wayland: no buffer");
        _exit(1);
    }
    wl_shm_pool* pool = wl_shm_create_pool(gShm, fd, size);
    wl_buffer* made = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return made;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_rule_breaker RULE\n");
        return 2;
    }
    const std::string rule = argv[1];
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "Wayland: no compositor to connect to\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, nullptr);
    wl_display_roundtrip(display);
    if (!gCompositor || !gShm || !gShell) {
        std::fprintf(stderr, "Wayland: the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
        return 1;
    }
    xdg_wm_base_add_listener(gShell, &kShell, nullptr);
    wl_surface* surface = wl_compositor_create_surface(gCompositor);
    xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(gShell, surface);
    xdg_surface_add_listener(xdgSurface, &kXdgSurface, nullptr);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
    xdg_toplevel_add_listener(toplevel, &kToplevel, nullptr);
    if (rule == "buffer-before-configure")
        wl_surface_attach(surface, buffer(16, 16), 0, 0);
    wl_surface_commit(surface);
    while (!gConfigured && wl_display_dispatch(display) >= 0) {
    }
    if (rule == "unsent-serial")
        xdg_surface_ack_configure(xdgSurface, gSerial + 1000);
    else
        xdg_surface_ack_configure(xdgSurface, gSerial);
    if (rule == "serial-acked-twice")
        xdg_surface_ack_configure(xdgSurface, gSerial);
    if (rule == "negative-geometry")
        xdg_surface_set_window_geometry(xdgSurface, 0, 0, 24, -7);
    if (rule == "buffer-not-a-multiple-of-its-scale") {
        wl_surface_set_buffer_scale(surface, 2);
        wl_surface_attach(surface, buffer(15, 16), 0, 0);
    }
    if (rule == "xdg-surface-before-its-toplevel")
        xdg_surface_destroy(xdgSurface);
    else
        wl_surface_commit(surface);
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
