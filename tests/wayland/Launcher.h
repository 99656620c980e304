#pragma once
// What a launcher does on Wayland before it starts a program: asks the compositor for an activation
// token, which the program is handed in XDG_ACTIVATION_TOKEN. A launcher asks from its own window, which
// has the focus, with the serial of the input that asked it to launch (a key typed into it), as a user
// starts a program from one; a compositor may give the focus only for a token asked so.

#include <memory>
#include <string>

namespace testing_support {

class Launcher {
public:
    // Connects to the compositor that WAYLAND_DISPLAY names and shows the launcher's window (app id
    // "launcher"); ready() says whether it could.
    Launcher();
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Whether the window is shown; otherwise `why`.
    bool ready(std::string& why) const;

    // A key typed through the seat into the launcher's window (wtype, a virtual keyboard: the
    // compositor sends it to the window with the focus), then a token asked for a program of `appId`
    // with that key's serial and the window's surface. Empty, with the reason in `why`, when no key
    // reaches the window or the compositor gives no token. The launcher stays, as a launcher does, while
    // the program uses its token.
    std::string tokenForAKeyTyped(const std::string& appId, std::string& why);

    struct State;

private:
    std::unique_ptr<State> _state;
};

} // namespace testing_support
