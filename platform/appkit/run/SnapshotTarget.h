#pragma once
// Where a snapshot goes, and how the file there is replaced. The path is checked when the run starts,
// before the first frame, and the picture is written when it ends:
//   - a descriptor the program was given (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written where it
//     stands, through a copy of the descriptor;
//   - a pipe, a FIFO or a device, and a regular file with no name of its own to replace (deleted, a
//     memfd, hidden under a mount), are written straight through;
//   - any other file is replaced whole, or left as it was: the picture goes to a temporary file beside it,
//     renamed over it once complete. Links stay and the file they lead to is replaced (a dangling link
//     creates its file, as cp does); a replaced file keeps its mode and, where it may, its owner.
// A reader that goes away mid-write fails the write, not the process.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace appkit {

class SnapshotTarget {
public:
    // Where a picture written to `path` goes; nullopt, with a log line saying why, when it cannot be
    // written there.
    static std::optional<SnapshotTarget> check(const std::string& path);

    // The path as it was given.
    const std::string& path() const { return _path; }

    // Writes the picture there: `writeAndClose` writes it to the file it is given and closes that, and
    // returns nullptr, or why it failed. Logs and returns false on failure.
    bool write(const std::function<const char*(FILE*)>& writeAndClose) const;

private:
    enum class Kind {
        RegularFile, // replaced whole, through a temporary file beside it, or left as it was
        Stream,      // a pipe, a FIFO or a device, written straight through
        Descriptor,  // a descriptor the program was given (/dev/stdout), written where it stands
    };

    SnapshotTarget() = default;

    std::string _path;   // as given
    std::string _target; // where the picture goes: the file a link points to, or the path itself
    Kind _kind = Kind::RegularFile;
    int _descriptor = -1; // Kind::Descriptor's
};

} // namespace appkit
