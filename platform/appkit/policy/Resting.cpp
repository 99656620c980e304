/*
 * Each new fact is stored and the condition worked out again, so repeated reports keep the hold
 * already taken and a false result releases it.
 */
#include "Resting.h"

namespace appkit {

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
    if (rest && !_resting)
        _resting.emplace(ns::Hold::rest);
    else if (!rest)
        _resting.reset();
}

} // namespace appkit
