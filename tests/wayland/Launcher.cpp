#include "Launcher.h"

#include <wayland-client.h>
#include <xdg-activation-v1-client-protocol.h>

#include <cstring>

namespace testing_support {

namespace {

struct Asking {
    xdg_activation_v1* activation = nullptr;
    std::string token;
    bool done = false;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* asking = static_cast<Asking*>(data);
    if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        asking->activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

void globalRemove(void*, wl_registry*, uint32_t) {}

void tokenDone(void* data, xdg_activation_token_v1*, const char* token) {
    auto* asking = static_cast<Asking*>(data);
    asking->token = token;
    asking->done = true;
}

} // namespace

std::string launchToken(const std::string& appId, std::string& why) {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        why = "cannot connect to the compositor";
        return {};
    }
    Asking asking;
    static const wl_registry_listener registryListener = {&global, &globalRemove};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &asking);
    wl_display_roundtrip(display);
    if (asking.activation) {
        static const xdg_activation_token_v1_listener tokenListener = {&tokenDone};
        xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(asking.activation);
        xdg_activation_token_v1_add_listener(token, &tokenListener, &asking);
        xdg_activation_token_v1_set_app_id(token, appId.c_str());
        xdg_activation_token_v1_commit(token);
        while (!asking.done && wl_display_dispatch(display) >= 0) {
        }
        if (!asking.done)
            why = "the connection failed before the token came";
        xdg_activation_token_v1_destroy(token);
        xdg_activation_v1_destroy(asking.activation);
    } else {
        why = "the compositor offers no xdg_activation_v1";
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return asking.token;
}

} // namespace testing_support
