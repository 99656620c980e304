#pragma once
// Seams for tests and benchmarks: failures that no real environment produces on demand, and a way to
// watch frames go out. Never used by programs.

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

// Called right after each frame a context presents, with the given context pointer; for benchmarks
// and tests that time frames. nullptr removes it.
void setPresentObserver(void (*observer)(void* context), void* context);
void notifyPresent();

// The name of the backend in use ("x11" or "offscreen"), choosing it if that has not happened yet.
const char* backendName();

} // namespace appkit::testing
