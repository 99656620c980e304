#pragma once
// Points, sizes and rectangles in single precision. Screen rectangles have their origin at the
// bottom-left of the screen; a view's frame is in its window's content area, also bottom-left based.

using CGFloat = float;

struct NSPoint {
    CGFloat x;
    CGFloat y;
};

struct NSSize {
    CGFloat width;
    CGFloat height;
};

struct NSRect {
    NSPoint origin;
    NSSize size;
};

inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return NSRect{{x, y}, {width, height}};
}

inline NSSize NSMakeSize(CGFloat width, CGFloat height) {
    return NSSize{width, height};
}

inline bool operator==(NSSize a, NSSize b) {
    return a.width == b.width && a.height == b.height;
}
inline bool operator==(NSPoint a, NSPoint b) {
    return a.x == b.x && a.y == b.y;
}
inline bool operator==(const NSRect& a, const NSRect& b) {
    return a.origin == b.origin && a.size == b.size;
}
