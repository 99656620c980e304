#pragma once
// Seams for tests: failures that no real environment produces on demand. Never used by programs.

#include <cstdint>

namespace appkit::testing {

struct Faults {
    // Called with each attribute list; true refuses the pixel format.
    bool (*refusePixelFormat)(const uint32_t* attributes) = nullptr;
    // Refuses every context creation.
    bool refuseContext = false;
    // Called with the context current right after a context is bound to a view's drawable.
    void (*afterAttach)() = nullptr;
};

void setFaults(const Faults& faults);
const Faults& faults();

// The name of the backend in use ("x11" or "offscreen"), choosing it if that has not happened yet.
const char* backendName();

} // namespace appkit::testing
