#pragma once
// A program's resources, found from the executable's own location (in the build tree and once
// installed alike), never from the current directory: <directory of the executable>/../share/...

#include <cstdint>
#include <string>
#include <vector>

namespace appkit {

// <directory of the executable>/../share/<relative>; empty if the executable cannot be found.
std::string sharedResource(const std::string& relative);

// A program's icon: 48 × 48, from the hicolor theme beside the executable
// (share/icons/hicolor/48x48/apps/<program>.png). Empty when the program has none.
struct ProgramIcon {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb; // top row first
};
const ProgramIcon& programIcon();

} // namespace appkit
