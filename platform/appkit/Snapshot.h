#pragma once
// APPKIT_SNAPSHOT: the key window's last presented frame, written as a PNG when the application
// terminates. A snapshot that was asked for and not written makes the process's exit status non-zero.

#include "Platform.h"

#include <string>

namespace appkit {

// Before any window: checks that a snapshot can be written at `path` (empty: none is asked for), that
// is, the path is not a directory and a file can be made beside it. Logs why not and returns false.
// Once it has passed, the process exits with status 1 if the snapshot was not written in the end
// (nothing presented, or the write failed), after the program's own teardown.
bool prepareSnapshot(const std::string& path);

// A frame observer (see Platform.h): keeps the key window's frames, the last of which is the snapshot.
void keepSnapshotFrame(void* context, const PresentedFrame& frame);

// Writes the last kept frame, whole or not at all: into a temporary file beside the path, then renamed
// over it. Logs and returns false on failure or when no frame was presented. Without a prepared path it
// does nothing.
bool writeSnapshot();

} // namespace appkit
