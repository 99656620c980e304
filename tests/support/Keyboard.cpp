#include "Keyboard.h"

#include "Process.h"

namespace testing_support {

bool giveKeyboardLayouts(const KeyCase& keyCase) {
    return run("/usr/bin/setxkbmap", {"-layout", keyCase.layouts}).exitCode == 0;
}

bool typeKeyCase(XClient& client, const KeyCase& keyCase) {
    if (keyCase.capsLock && !xdotool({"key", "Caps_Lock"}))
        return false;
    if (keyCase.group != 0)
        client.lockKeyboardGroup(keyCase.group);
    return xdotool({"key", keyCase.keys}) && (!keyCase.marker || xdotool({"key", keyCase.marker}));
}

} // namespace testing_support
