#pragma once
// APPKIT_SNAPSHOT: the key window's last presented frame, written as a PNG when the application
// terminates. A snapshot that was asked for and not written makes the process's exit status non-zero.

#include "Backend.h"

#include <string>

namespace appkit {

// Before any window: checks that a snapshot can be written at `path` (empty: none is asked for), that
// is, the path is not a directory and a file can be made beside it. Logs why not and returns false.
// Once it has passed, the process exits with status 1 if the snapshot was not written in the end
// (nothing presented, or the write failed), after the program's own teardown.
bool prepareSnapshot(const std::string& path);

// Keeps the frame about to be presented, read from the current context's draw buffer.
void captureFrame(int width, int height);
// Keeps a frame of one colour, as a window that shows only its background presents.
void captureSolidFrame(int width, int height, WindowBackground colour);

// Writes the last kept frame, whole or not at all: into a temporary file beside the path, then renamed
// over it. Logs and returns false on failure or when no frame was presented. Without a prepared path it
// does nothing.
bool writeSnapshot();

} // namespace appkit
