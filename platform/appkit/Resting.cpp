#include "Resting.h"

#include <Foundation/RunLoop.h>

#include <algorithm>

namespace appkit {

Resting::~Resting() {
    if (_resting)
        ns::RunLoop::current().putOffTimers(false);
}

void Resting::windowChanged(const NSWindow* window, bool onScreen, bool canBeSeen) {
    auto it = std::find_if(_onScreen.begin(), _onScreen.end(),
                           [window](const Shown& shown) { return shown.window == window; });
    if (!onScreen) {
        if (it != _onScreen.end())
            _onScreen.erase(it);
    } else if (it == _onScreen.end()) {
        _onScreen.push_back({window, canBeSeen});
    } else {
        it->canBeSeen = canBeSeen;
    }
    apply();
}

void Resting::setAllowed(bool allowed) {
    _allowed = allowed;
    apply();
}

void Resting::apply() {
    bool rest =
        _allowed && !_onScreen.empty() &&
        std::none_of(_onScreen.begin(), _onScreen.end(), [](const Shown& shown) { return shown.canBeSeen; });
    if (rest == _resting)
        return;
    _resting = rest;
    ns::RunLoop::current().putOffTimers(rest);
}

} // namespace appkit
