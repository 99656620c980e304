#pragma once
// The frame tap: what the settings ask of presented frames, in one place.
//   APPKIT_SNAPSHOT            the key window's last presented frame, written as a PNG when the
//                              application terminates
//   APPKIT_EXIT_AFTER_FRAMES   the application terminates, in order, once its key window has presented N
// A snapshot that was asked for and not written makes the process's exit status 1, after the program's
// own teardown has run.

#include "WindowSystem.h"

#include <memory>
#include <string>
#include <vector>

class NSWindow;

namespace appkit {

struct PresentedFrame;
struct Settings;

class FrameTap {
public:
    // The tap for `settings`; nullptr, with a log line saying why, when the snapshot cannot be written
    // where its path points (checked now, before any window).
    static std::unique_ptr<FrameTap> create(const Settings& settings);
    // A snapshot still owed is written now: the platform it tapped has ended.
    ~FrameTap();
    FrameTap(const FrameTap&) = delete;
    FrameTap& operator=(const FrameTap&) = delete;

    // Before a frame is presented, with its context current: reads the drawn frame (width × height) if a
    // snapshot was asked for and `window` is the key window. It is kept if it is presented next; a frame
    // that is dropped, or goes to a window nobody can see, is not.
    void frameDrawn(NSWindow* window, int width, int height);
    // A window is about to show its background instead, all of it `colour`.
    void backgroundDrawn(NSWindow* window, int width, int height, WindowBackground colour);
    // A frame observer (see Platform.h): keeps the frame read before it, and counts the key window's
    // frames for APPKIT_EXIT_AFTER_FRAMES.
    static void framePresented(void* tap, const PresentedFrame& frame);

    // Whether the settings wait for frames to be presented (a snapshot, or a number of frames).
    bool waitsForFrames() const { return _exitAfterFrames > 0 || _kind != Target::None; }
    // What the settings asked cannot be done: one line saying `why`, no snapshot, and the process exits
    // with status 1 once the program's own teardown has run.
    void failRun(const char* why);

    // Writes the snapshot, if one was asked for: logs and returns false on failure or when no frame was
    // presented. Called when the application terminates.
    bool writeSnapshot();

private:
    // Owes nothing more: neither its end nor the exit writes a snapshot.
    void settle();

    enum class Target {
        None,        // no snapshot asked for
        RegularFile, // replaced whole, through a temporary file beside it, or left as it was
        Stream,      // a pipe, a FIFO or a device, written straight through
    };

    FrameTap() = default;
    bool wants(NSWindow* window, int width, int height) const;

    std::string _path;   // as given
    std::string _target; // where the picture goes: the file a link points to, or the path itself
    Target _kind = Target::None;
    bool _owed = false; // asked for and not yet written (or tried)
    long _exitAfterFrames = 0;
    long _presented = 0;
    // The last kept frame (RGBA, bottom row first, as OpenGL reads it) and the buffer the next is read
    // into: once both have the frame's size, keeping a frame allocates nothing.
    int _width = 0;
    int _height = 0;
    std::vector<unsigned char> _frame;
    std::vector<unsigned char> _spare;
    NSWindow* _spareFor = nullptr; // the window whose frame the spare holds, until it is presented
};

} // namespace appkit
