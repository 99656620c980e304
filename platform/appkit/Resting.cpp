#include "Resting.h"

#include <Foundation/RunLoop.h>

namespace appkit {

Resting::~Resting() {
    if (_resting)
        ns::RunLoop::current().putOffTimers(false);
}

void Resting::windowsChanged(bool anyOnScreen, bool anySeen) {
    _anyOnScreen = anyOnScreen;
    _anySeen = anySeen;
    apply();
}

void Resting::setAllowed(bool allowed) {
    _allowed = allowed;
    apply();
}

void Resting::apply() {
    bool rest = _allowed && _anyOnScreen && !_anySeen;
    if (rest == _resting)
        return;
    _resting = rest;
    ns::RunLoop::current().putOffTimers(rest);
}

} // namespace appkit
