#pragma once
// Owning handles to the platform's own objects, for the public classes that hold them. What they point
// to is declared here and defined inside the platform alone; so is how each is deleted. (A plain
// unique_ptr would need the types complete wherever an object class is made, since its implicit
// constructor may destroy its members.)

#include <memory>

namespace appkit {

class PlatformWindow;
class PlatformPixelFormat;
class PlatformContext;
class WindowClock;

struct PlatformDeleter {
    void operator()(PlatformWindow* object) const;
    void operator()(PlatformPixelFormat* object) const;
    void operator()(PlatformContext* object) const;
    void operator()(WindowClock* object) const;
};

template <class T>
using PlatformHandle = std::unique_ptr<T, PlatformDeleter>;

} // namespace appkit
