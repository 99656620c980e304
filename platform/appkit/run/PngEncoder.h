#pragma once
// PNG encoding of a frame, for the snapshot: the picture as libpng writes it, and libpng's own words when
// it cannot.

#include <cstdio>
#include <vector>

namespace appkit {

// Writes `rgba` (width × height, bottom row first, as OpenGL reads it) to `file` as a PNG, its first row
// the window's top, and closes `file`. nullptr on success; on failure the reason, which holds until this
// thread's next call.
const char* writePngAndClose(FILE* file, int width, int height, const std::vector<unsigned char>& rgba);

} // namespace appkit
