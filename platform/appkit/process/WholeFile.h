#pragma once
// Reading a small file whole: one of /proc's, a desktop entry. Through the system's own calls rather than
// a stream: a stream brings the standard library's locale machinery into every program that links the
// platform, about half a megabyte of the executable, most of it resident from start-up.

#include <optional>
#include <string>

namespace appkit {

// The file's bytes; nullopt where it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

} // namespace appkit
