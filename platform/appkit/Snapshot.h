#pragma once
// The key window's last presented frame, kept for APPKIT_SNAPSHOT and written as a PNG on termination.

#include <string>

namespace appkit {

// Reads the frame about to be presented from the current context's draw buffer (width × height).
void captureFrame(int width, int height);
// Writes the last captured frame; logs and returns false on failure or when nothing was captured.
bool writeSnapshot(const std::string& path);

} // namespace appkit
