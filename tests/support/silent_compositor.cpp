// A Wayland compositor that hangs the way a real one can but cannot be made to on purpose: it offers
// what showing a window takes (wl_compositor, wl_subcompositor, wl_shm, xdg_wm_base), takes every request
// and does nothing with it, so it never configures a window and never answers a frame callback. The
// display's syncs are answered (libwayland does that), so a client gets through its start-up.
//
//   silent_compositor SOCKET    listens on SOCKET in XDG_RUNTIME_DIR, says "listening" on standard
//                               error, and serves until it is killed
//   silent_compositor SOCKET REQUEST
//                               the same, but answers the first request named REQUEST ("get_toplevel")
//                               with a protocol error on the object it was made of, and so ends the
//                               client's connection, as no real compositor does to a client that keeps
//                               the protocol: with the code -1 (4294967295 on the wire), which wlroots
//                               gives errors that the protocol has no code for

#include <wayland-server.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <unistd.h>

extern "C" const wl_interface xdg_wm_base_interface;

namespace {

const char* gRefused = nullptr; // the request answered with a protocol error; nullptr: none

// Every request of every object: new objects are made with this same dispatcher, descriptors handed over
// are closed, and a request named "destroy" destroys its object.
int takeRequest(const void*, void* target, uint32_t, const wl_message* message, wl_argument* arguments) {
    auto* resource = static_cast<wl_resource*>(target);
    if (gRefused && std::strcmp(message->name, gRefused) == 0) {
        wl_resource_post_error(resource, static_cast<uint32_t>(-1), "%s is refused here", gRefused);
        gRefused = nullptr;
        return 0;
    }
    int index = 0;
    for (const char* type = message->signature; *type; ++type) {
        if (std::isdigit(static_cast<unsigned char>(*type)) || *type == '?')
            continue; // a version, or "may be null"
        if (*type == 'n' && message->types[index]) {
            wl_resource* made = wl_resource_create(wl_resource_get_client(resource), message->types[index],
                                                   wl_resource_get_version(resource), arguments[index].n);
            if (made)
                wl_resource_set_dispatcher(made, &takeRequest, nullptr, nullptr, nullptr);
        } else if (*type == 'h') {
            close(arguments[index].h);
        }
        ++index;
    }
    if (std::strcmp(message->name, "destroy") == 0)
        wl_resource_destroy(resource);
    return 0;
}

void bindGlobal(wl_client* client, void* data, uint32_t version, uint32_t id) {
    auto* interface = static_cast<const wl_interface*>(data);
    wl_resource* resource = wl_resource_create(client, interface, static_cast<int>(version), id);
    if (!resource) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_dispatcher(resource, &takeRequest, nullptr, nullptr, nullptr);
    if (interface == &wl_shm_interface) {
        wl_shm_send_format(resource, WL_SHM_FORMAT_ARGB8888);
        wl_shm_send_format(resource, WL_SHM_FORMAT_XRGB8888);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: silent_compositor SOCKET [REQUEST]\n");
        return 2;
    }
    if (argc == 3)
        gRefused = argv[2];
    wl_display* display = wl_display_create();
    struct {
        const wl_interface* interface;
        int version;
    } offered[] = {{&wl_compositor_interface, 4},
                   {&wl_subcompositor_interface, 1},
                   {&wl_shm_interface, 1},
                   {&xdg_wm_base_interface, 2}};
    for (const auto& global : offered)
        wl_global_create(display, global.interface, global.version,
                         const_cast<wl_interface*>(global.interface), &bindGlobal);
    if (wl_display_add_socket(display, argv[1]) != 0) {
        std::perror("silent_compositor: cannot listen");
        return 1;
    }
    std::fprintf(stderr, "listening\n");
    wl_display_run(display);
    wl_display_destroy(display);
    return 0;
}
