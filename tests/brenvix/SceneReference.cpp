#include "SceneReference.h"

#include <algorithm>
#include <cmath>

namespace testing_support {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Face {
    double normal[3];
    double c0[3];
    double c1[3]; // s grows from c0 to c1
    double c3[3]; // t grows from c0 to c3
};

// The unit cube's faces, in the mesh's order.
const Face kFaces[6] = {
    {{0, 0, 1}, {-0.5, -0.5, 0.5}, {0.5, -0.5, 0.5}, {-0.5, 0.5, 0.5}},
    {{0, 0, -1}, {0.5, -0.5, -0.5}, {-0.5, -0.5, -0.5}, {0.5, 0.5, -0.5}},
    {{1, 0, 0}, {0.5, -0.5, 0.5}, {0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}},
    {{-1, 0, 0}, {-0.5, -0.5, -0.5}, {-0.5, -0.5, 0.5}, {-0.5, 0.5, -0.5}},
    {{0, 1, 0}, {-0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, {-0.5, 0.5, -0.5}},
    {{0, -1, 0}, {-0.5, -0.5, -0.5}, {0.5, -0.5, -0.5}, {-0.5, -0.5, 0.5}},
};

// The checker texel at column x, row y (row 0 is t = 0), each channel 0 to 255.
std::array<double, 3> texel(int x, int y) {
    x = ((x % 64) + 64) % 64; // repeat
    y = ((y % 64) + 64) % 64;
    int base = ((x / 8 + y / 8) & 1) ? 220 : 40;
    return {static_cast<double>(base * x / 63), static_cast<double>(base * y / 63),
            static_cast<double>(base)};
}

double dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

std::array<double, 3> checkerSample(double s, double t) {
    double u = s * 64 - 0.5;
    double v = t * 64 - 0.5;
    int x0 = static_cast<int>(std::floor(u));
    int y0 = static_cast<int>(std::floor(v));
    double fx = u - x0;
    double fy = v - y0;
    std::array<double, 3> result{};
    for (int c = 0; c < 3; ++c) {
        double bottom = texel(x0, y0)[c] * (1 - fx) + texel(x0 + 1, y0)[c] * fx;
        double top = texel(x0, y0 + 1)[c] * (1 - fx) + texel(x0 + 1, y0 + 1)[c] * fx;
        result[c] = bottom * (1 - fy) + top * fy;
    }
    return result;
}

SceneReference::SceneReference(float time, int width, int height)
    : _time(time), _width(width), _height(height) {
    double ax = 0.6 * static_cast<double>(time);
    double ay = 0.9 * static_cast<double>(time);
    double rx[3][3] = {{1, 0, 0}, {0, std::cos(ax), -std::sin(ax)}, {0, std::sin(ax), std::cos(ax)}};
    double ry[3][3] = {{std::cos(ay), 0, std::sin(ay)}, {0, 1, 0}, {-std::sin(ay), 0, std::cos(ay)}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            _rotation[r][c] = 0;
            for (int k = 0; k < 3; ++k)
                _rotation[r][c] += ry[r][k] * rx[k][c];
        }
}

ReferencePixel SceneReference::at(double windowX, double windowY) const {
    const ReferencePixel background{{26, 31, 46}, -1}; // the clear colour (0.1, 0.12, 0.18)
    // The ray through the pixel, from the eye at the origin looking down -z, with a 60° vertical field
    // of view; the cube sits 4 units in front of the eye.
    double aspect = static_cast<double>(_width) / _height;
    double halfHeight = std::tan(kPi / 6);
    double ndcX = windowX / _width * 2 - 1;
    double ndcY = 1 - windowY / _height * 2;
    double eyeDirection[3] = {ndcX * aspect * halfHeight, ndcY * halfHeight, -1};
    double eyeOrigin[3] = {0, 0, 4}; // the eye, in the cube's frame before its rotation
    // Into the cube's own frame: the rotation's inverse is its transpose.
    double origin[3];
    double direction[3];
    for (int i = 0; i < 3; ++i) {
        origin[i] =
            _rotation[0][i] * eyeOrigin[0] + _rotation[1][i] * eyeOrigin[1] + _rotation[2][i] * eyeOrigin[2];
        direction[i] = _rotation[0][i] * eyeDirection[0] + _rotation[1][i] * eyeDirection[1] +
                       _rotation[2][i] * eyeDirection[2];
    }
    // Where the ray enters the cube: the last of the three slabs' entries.
    double enter = -1e300;
    double leave = 1e300;
    int face = -1;
    for (int axis = 0; axis < 3; ++axis) {
        if (std::abs(direction[axis]) < 1e-12) {
            if (std::abs(origin[axis]) > 0.5)
                return background;
            continue;
        }
        double t0 = (-0.5 - origin[axis]) / direction[axis];
        double t1 = (0.5 - origin[axis]) / direction[axis];
        int faceAt0 = 2 * axis + 1; // the -axis face
        int faceAt1 = 2 * axis;     // the +axis face
        if (t0 > t1) {
            std::swap(t0, t1);
            std::swap(faceAt0, faceAt1);
        }
        if (t0 > enter) {
            enter = t0;
            face = faceAt0;
        }
        leave = std::min(leave, t1);
    }
    // The mesh's faces are ordered +z, -z, +x, -x, +y, -y; the slabs x, y, z.
    static const int kFaceOfSlab[6] = {2, 3, 4, 5, 0, 1};
    if (enter > leave)
        return background;
    double point[3] = {origin[0] + enter * direction[0], origin[1] + enter * direction[1],
                       origin[2] + enter * direction[2]};
    const Face& f = kFaces[kFaceOfSlab[face]];
    double fromC0[3] = {point[0] - f.c0[0], point[1] - f.c0[1], point[2] - f.c0[2]};
    double alongS[3] = {f.c1[0] - f.c0[0], f.c1[1] - f.c0[1], f.c1[2] - f.c0[2]};
    double alongT[3] = {f.c3[0] - f.c0[0], f.c3[1] - f.c0[1], f.c3[2] - f.c0[2]};
    double s = dot(fromC0, alongS);
    double t = dot(fromC0, alongT);

    // Lambert with the normal turned by the model rotation, plus ambient, times the tint.
    double normal[3];
    for (int r = 0; r < 3; ++r)
        normal[r] = dot(_rotation[r], f.normal);
    double light[3] = {0.4, 0.7, 1.0};
    double length = std::sqrt(dot(light, light));
    for (double& component : light)
        component /= length;
    double diffuse = std::max(dot(normal, light), 0.0);
    std::array<double, 3> colour = checkerSample(s, t);
    const double phases[3] = {0, 2 * kPi / 3, 4 * kPi / 3};
    for (int c = 0; c < 3; ++c) {
        double tint = 0.5 + 0.5 * std::sin(_time + phases[c]);
        colour[c] = std::clamp(colour[c] * tint * (0.25 + diffuse), 0.0, 255.0);
    }
    return ReferencePixel{colour, kFaceOfSlab[face]};
}

bool SceneReference::steep(int x, int y, double levels) const {
    ReferencePixel centre = pixel(x, y);
    for (double dx : {-0.5, 0.5})
        for (double dy : {-0.5, 0.5}) {
            ReferencePixel corner = at(x + 0.5 + dx, y + 0.5 + dy);
            if (corner.face != centre.face)
                return true;
            for (int c = 0; c < 3; ++c)
                if (std::abs(corner.rgb[c] - centre.rgb[c]) > levels)
                    return true;
        }
    return false;
}

} // namespace testing_support
