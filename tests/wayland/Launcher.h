#pragma once
// What a launcher does on Wayland before it starts a program: asks the compositor for an activation
// token, which the program is handed in XDG_ACTIVATION_TOKEN.

#include <string>

namespace testing_support {

// A token from the compositor that WAYLAND_DISPLAY names, for a program of `appId`; empty, with the reason
// in `why`, when the compositor gives none.
std::string launchToken(const std::string& appId, std::string& why);

} // namespace testing_support
