#pragma once
// The frame tap: what the settings ask of presented frames, in one place. The application owns it and
// hands it the key window's frames; it calls nothing back.
//   APPKIT_SNAPSHOT            the key window's last presented frame, written as a PNG when the run ends
//   APPKIT_EXIT_AFTER_FRAMES   the run ends, in order, once the key window has presented N frames
// A snapshot that was asked for and not written fails the run, and so makes the process's exit status 1
// (RunPolicies.h, ExitStatus.h). A process that must end mid-run, its display gone, still writes the last
// frame that was presented (the status is 1 all the same). The tap keeps and counts the frames; where the
// picture goes is SnapshotTarget's, the picture's encoding PngEncoder's.

#include "SnapshotTarget.h"
#include "WindowSystem.h"

#include <memory>
#include <optional>
#include <vector>

namespace appkit {

struct Settings;

class FrameTap {
public:
    // The tap for `settings`; nullptr, with a log line saying why, when the snapshot cannot be written
    // where its path points (checked now, before any window).
    static std::unique_ptr<FrameTap> create(const Settings& settings);
    FrameTap(const FrameTap&) = delete;
    FrameTap& operator=(const FrameTap&) = delete;

    // Before the key window's frame goes out, with the context that drew it current: reads the frame
    // (width × height) if a snapshot was asked for. `keyWindow` only names the window, nullptr for a frame
    // of no key window's, or one no current context drew. The frame is kept if it goes out next; a frame
    // that is dropped is not.
    void frameDrawn(const void* keyWindow, int width, int height);
    // The key window is about to show its background instead, all of it `colour`.
    void backgroundDrawn(const void* keyWindow, int width, int height, WindowBackground colour);
    // A frame of the key window's went out to its drawable: keeps the frame read before it and counts it.
    // True when that was the frame APPKIT_EXIT_AFTER_FRAMES waits for: the run should end now.
    bool framePresented(const void* keyWindow, int width, int height);

    // Whether the settings wait for frames to be presented (a snapshot, or a number of frames).
    bool waitsForFrames() const { return _exitAfterFrames > 0 || _snapshot.has_value(); }
    // What the settings asked cannot be done: one line saying `why`, and no snapshot. The run has failed.
    void failRun(const char* why);

    // Writes the snapshot, if one was asked for and is still pending: logs and returns false on failure or
    // when no frame was presented, and the run has failed then. Called once, when the run ends; at exit if
    // it never ended. `ended`
    // says why the process ends now, mid-run ("the X server was lost"), and a line then says what became
    // of the snapshot either way.
    bool writeSnapshot(const char* ended = nullptr);

private:
    FrameTap() = default;
    // The spare holds no frame from now on; true, with the spare sized for it, where the frame is wanted: a
    // snapshot asked for, and a key window's frame with room in it.
    bool spareWanted(const void* keyWindow, int width, int height);

    std::optional<SnapshotTarget> _snapshot; // where the snapshot goes, when one was asked for
    bool _snapshotPending = false;           // asked for and not yet written (or tried)
    long _exitAfterFrames = 0;
    long _presented = 0;
    // The last kept frame (RGBA, bottom row first, as OpenGL reads it) and the buffer the next is read
    // into: once both have the frame's size, keeping a frame allocates nothing.
    int _width = 0;
    int _height = 0;
    std::vector<unsigned char> _frame;
    std::vector<unsigned char> _spare;
    // The window whose frame the spare holds, until that frame goes out; nullptr while it holds none.
    const void* _spareHoldsFrameOf = nullptr;
};

} // namespace appkit
