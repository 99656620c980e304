#include "Keyboard.h"

#include "Process.h"

namespace testing_support {

bool giveKeyboardTwoLayouts() {
    return run("/usr/bin/setxkbmap", {"-layout", "us,ru"}).exitCode == 0;
}

bool typeKeyCase(XClient& client, const KeyCase& keyCase) {
    if (keyCase.capsLock && !xdotool({"key", "Caps_Lock"}))
        return false;
    if (keyCase.secondLayout)
        client.lockKeyboardGroup(1);
    return xdotool({"key", keyCase.keys}) && (!keyCase.marker || xdotool({"key", keyCase.marker}));
}

} // namespace testing_support
