#pragma once
// Reading a small file whole: one of /proc's, a desktop entry. Through the system's own calls rather than
// a stream: a stream brings the standard library's locale machinery into every program that links the
// platform, about half a megabyte of the executable, most of it resident from start-up.

#include <cstddef>
#include <optional>
#include <string>

namespace appkit {

// Reads `fd` from where it stands to its end, appending to `bytes`. Returns 0, or why it stopped short: an
// errno value, or EFBIG where more than `limit` bytes came (counted as they come: a file may grow while
// it is read).
int readToEnd(int fd, std::string& bytes, std::size_t limit);

// The file's bytes; nullopt where it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

} // namespace appkit
