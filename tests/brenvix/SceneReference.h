#pragma once
// brenvix's picture worked out on the CPU from the scene's definition alone (the cube, its faces and
// texture coordinates, the checker texture, the transform chain, the light and the tint), in double
// precision, by casting a ray through each pixel's centre. It shares no code with the program, so a
// picture that matches it was drawn right, not merely drawn the same way twice.

#include <array>

namespace testing_support {

struct ReferencePixel {
    std::array<double, 3> rgb; // 0 to 255
    int face;                  // 0 to 5 in the mesh's face order (+z, -z, +x, -x, +y, -y); -1 for background
};

// The 64 × 64 checker texture filtered bilinearly at (s, t), with repeat: each channel 0 to 255.
std::array<double, 3> checkerSample(double s, double t);

class SceneReference {
public:
    // The frame at scene clock `time` (seconds) in a viewport of width × height.
    SceneReference(float time, int width, int height);

    // The pixel in column x, row y of the window, row 0 at the top.
    ReferencePixel pixel(int x, int y) const { return at(x + 0.5, y + 0.5); }
    // Whether, within half a pixel of (x, y), the picture changes face or by more than `levels`: at
    // edges and across the checker's squares, rasterisation, filtering and rounding in the renderer may
    // differ from the exact value by more than a level or two.
    bool steep(int x, int y, double levels) const;

private:
    ReferencePixel at(double windowX, double windowY) const;

    double _time;
    int _width;
    int _height;
    double _rotation[3][3]; // model: RY(0.9 t) × RX(0.6 t)
};

} // namespace testing_support
