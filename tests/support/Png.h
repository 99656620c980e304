#pragma once
// Reads a PNG file, for tests that look at the pictures the programs write.

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // first row first, as stored in the file

    bool empty() const { return rgba.empty(); }
    // The pixel in column x of row y (row 0 is the picture's top).
    const uint8_t* at(int x, int y) const {
        return &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)) *
                     4];
    }
};

// The picture as 8-bit RGBA whatever its stored format; empty if the file is missing or not a PNG.
Picture readPng(const std::string& path);

} // namespace testing_support
