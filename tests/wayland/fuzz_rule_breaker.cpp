// A Wayland client that breaks one rule of the protocols on purpose, for the fuzzing compositor's own
// test: each run must end with the compositor naming the rule broken. No real client can be made to
// break them at will.
//
//   fuzz_rule_breaker RULE     RULE: negative-geometry, unsent-serial, serial-acked-twice,
//                              buffer-before-configure, buffer-not-a-multiple-of-its-scale,
//                              xdg-surface-before-its-toplevel, placed-above-a-stranger,
//                              subsurface-under-its-descendant,
//                              cursor-with-unsent-serial, move-with-unsent-serial, resize-not-an-edge,
//                              positioner-size-not-positive, positioner-anchor-negative,
//                              popup-positioner-incomplete, popup-own-parent, popup-grab-unsent-serial,
//                              buffer-transform-invalid, keeps-a-lost-device, grows
//
// It shows an xdg_toplevel as a client should (an initial commit without a buffer, the first configure
// acknowledged) unless RULE is broken before, then breaks RULE, and then keeps answering the compositor
// (pings too) until its connection or its life ends. "grows" breaks no protocol rule: it keeps a mebibyte
// more after each batch of events, for the compositor's judgement of a client's memory.

#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

wl_compositor* gCompositor = nullptr;
wl_subcompositor* gSubcompositor = nullptr;
wl_seat* gSeat = nullptr;
wl_shm* gShm = nullptr;
xdg_wm_base* gShell = nullptr;
uint32_t gSerial = 0;
bool gConfigured = false;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        gCompositor =
            static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0)
        gSubcompositor =
            static_cast<wl_subcompositor*>(wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !gSeat)
        gSeat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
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
    if (!gCompositor || !gSubcompositor || !gShm || !gShell || !gSeat) {
        std::fprintf(stderr, "Wayland: the compositor lacks wl_compositor, wl_subcompositor, wl_shm, "
                             "xdg_wm_base or wl_seat\n");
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
    if (rule == "placed-above-a-stranger") {
        // A sub-surface of the window placed above a surface of no one's: neither parent nor sibling.
        wl_surface* child = wl_compositor_create_surface(gCompositor);
        wl_subsurface* subsurface = wl_subcompositor_get_subsurface(gSubcompositor, child, surface);
        wl_subsurface_place_above(subsurface, wl_compositor_create_surface(gCompositor));
    }
    if (rule == "subsurface-under-its-descendant") {
        // A surface with a sub-surface of its own made a sub-surface of that one.
        wl_surface* upper = wl_compositor_create_surface(gCompositor);
        wl_surface* lower = wl_compositor_create_surface(gCompositor);
        wl_subcompositor_get_subsurface(gSubcompositor, lower, upper);
        wl_subcompositor_get_subsurface(gSubcompositor, upper, lower);
    }
    if (rule == "keeps-a-lost-device") {
        // A keyboard and a pointer, never released, whatever the seat loses.
        wl_seat_get_keyboard(gSeat);
        wl_seat_get_pointer(gSeat);
    }
    if (rule == "cursor-with-unsent-serial")
        wl_pointer_set_cursor(wl_seat_get_pointer(gSeat), gSerial + 1000, nullptr, 0, 0);
    if (rule == "move-with-unsent-serial")
        xdg_toplevel_move(toplevel, gSeat, gSerial + 1000);
    if (rule == "resize-not-an-edge")
        xdg_toplevel_resize(toplevel, gSeat, gSerial + 1000, 3); // top and bottom at once
    if (rule == "buffer-transform-invalid")
        wl_surface_set_buffer_transform(surface, 8);
    if (rule.starts_with("positioner-") || rule.starts_with("popup-")) {
        xdg_positioner* positioner = xdg_wm_base_create_positioner(gShell);
        if (rule == "positioner-size-not-positive")
            xdg_positioner_set_size(positioner, 0, 5);
        else if (rule != "popup-positioner-incomplete")
            xdg_positioner_set_size(positioner, 10, 10);
        xdg_positioner_set_anchor_rect(positioner, 0, 0, rule == "positioner-anchor-negative" ? -1 : 1, 1);
        xdg_surface* popupSurface =
            xdg_wm_base_get_xdg_surface(gShell, wl_compositor_create_surface(gCompositor));
        xdg_popup* popup = xdg_surface_get_popup(
            popupSurface, rule == "popup-own-parent" ? popupSurface : xdgSurface, positioner);
        if (rule == "popup-grab-unsent-serial")
            xdg_popup_grab(popup, gSeat, gSerial + 1000);
    }
    if (rule == "xdg-surface-before-its-toplevel")
        xdg_surface_destroy(xdgSurface);
    else
        wl_surface_commit(surface);
    while (wl_display_dispatch(display) >= 0) {
        if (rule == "grows") {
            constexpr std::size_t kMiB = 1 << 20;
            auto* kept = static_cast<char*>(std::malloc(kMiB));
            for (std::size_t at = 0; kept && at < kMiB; at += 4096)
                kept[at] = 1; // resident, not only reserved
        }
    }
    return 0;
}
