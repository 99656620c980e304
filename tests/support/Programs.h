#pragma once
// What several suites know of the programs: their paths, what brenvix draws and logs, where a test's
// pictures go, and a program copied into a tree of its own, or under a name that is not UTF-8.

#include "Process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace testing_support {

inline std::string brenvixPath() {
    return binDir() + "/brenvix";
}
inline std::string bundleAppPath() {
    return binDir() + "/bundle-app";
}

// brenvix's clear colour, (26, 31, 46), as 0xRRGGBB.
inline constexpr uint32_t kBrenvixClearColour = 0x1a1f2e;
// Whether a pixel is brenvix's clear colour.
inline bool isBrenvixBackground(int red, int green, int blue) {
    return red == (kBrenvixClearColour >> 16 & 0xff) && green == (kBrenvixClearColour >> 8 & 0xff) &&
           blue == (kBrenvixClearColour & 0xff);
}
inline bool isBrenvixBackground(const uint8_t* rgb) {
    return isBrenvixBackground(rgb[0], rgb[1], rgb[2]);
}
// A window's background where no view covers it, (236, 236, 236).
inline constexpr uint32_t kWindowBackground = 0xececec;

// The first four lines brenvix logs once its context is made, in order: what each starts with.
inline constexpr const char* kOpenGLLinePrefixes[] = {
    "OpenGL vendor:   ", "OpenGL renderer: ", "OpenGL version:  ", "GLSL version:    "};

// Expects `messages` to start with those four lines, each with something after its prefix.
inline void expectImplementationLines(const std::vector<std::string>& messages) {
    ASSERT_GE(messages.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(messages[i].rfind(kOpenGLLinePrefixes[i], 0), 0u) << messages[i];
        EXPECT_GT(messages[i].size(), std::strlen(kOpenGLLinePrefixes[i])) << messages[i];
    }
}

// A picture's path in the temporary directory, of this process's own.
inline std::string temporaryPicture(const std::string& name) {
    return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()) + ".png");
}

// A copy of bundle-app in a fresh tree of its own, with the given bundle text (none if empty); the tree
// goes with the object.
class InstalledCopy {
public:
    explicit InstalledCopy(const std::string& bundleText);
    ~InstalledCopy();
    InstalledCopy(const InstalledCopy&) = delete;
    InstalledCopy& operator=(const InstalledCopy&) = delete;

    std::string program() const { return (_root / "bin" / "bundle-app").string(); }
    // Where the copy's bundle is, or would be, as the program names it: beside its executable.
    std::string bundle() const {
        return (_root / "bin" / ".." / "share" / "bundle-app" / "bundle.ini").string();
    }

private:
    std::filesystem::path _root;
};

// A copy of brenvix named in bytes that are not UTF-8, "bren\xffvix", in a directory named so too,
// "caf\xe9-PID" (a Latin-1 file system's names, say); the directory goes with the object.
class CopyNamedInOtherBytes {
public:
    CopyNamedInOtherBytes();
    ~CopyNamedInOtherBytes();
    CopyNamedInOtherBytes(const CopyNamedInOtherBytes&) = delete;
    CopyNamedInOtherBytes& operator=(const CopyNamedInOtherBytes&) = delete;

    std::string program() const { return (_directory / "bren\xffvix").string(); }
    const std::filesystem::path& directory() const { return _directory; }

private:
    std::filesystem::path _directory;
};

} // namespace testing_support
