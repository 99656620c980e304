#include "Backend.h"
#include "Settings.h"
#include "Snapshot.h"

#include <AppKit/Testing.h>
#include <Foundation/NSLog.h>

#include <cstdlib>

namespace appkit {

namespace {

// Ends the process before anything is shown: what it was asked to use cannot be had. The log says why.
[[noreturn]] void endAtStartUp() {
    std::exit(1);
}

std::unique_ptr<Backend> chooseBackend() {
    const Settings& chosen = settings();
    switch (chosen.backend) {
    case Settings::BackendChoice::Offscreen:
        return createOffscreenBackend();
    case Settings::BackendChoice::Unknown:
        NSLog("AppKit: APPKIT_BACKEND=\"%s\" names no backend; the backends are x11 and offscreen",
              chosen.backendName.c_str());
        endAtStartUp();
    case Settings::BackendChoice::X11:
        break;
    case Settings::BackendChoice::Automatic:
        if (const char* display = std::getenv("DISPLAY"); !display || !*display) {
            NSLog("AppKit: no display is named (DISPLAY is not set); windows are rendered offscreen");
            return createOffscreenBackend();
        }
        break;
    }
    std::unique_ptr<Backend> x11 = createX11Backend();
    if (!x11)
        endAtStartUp();
    return x11;
}

// What the platform does once per process, before the first window: the backend is chosen, and
// settings that cannot work end the process here.
Backend* startPlatform() {
    Backend* chosen = chooseBackend().release();
    if (!prepareSnapshot(settings().snapshotPath))
        endAtStartUp();
    return chosen;
}

testing::Faults gFaults;
void (*gPresentObserver)(void*) = nullptr;
void* gPresentObserverContext = nullptr;

} // namespace

Backend& backend() {
    // Lives as long as the process: windows and contexts may be released as late as exit.
    static Backend* instance = startPlatform();
    return *instance;
}

namespace testing {

void setFaults(const Faults& faults) {
    gFaults = faults;
}
const Faults& faults() {
    return gFaults;
}
const char* backendName() {
    return backend().name();
}

void setPresentObserver(void (*observer)(void* context), void* context) {
    gPresentObserver = observer;
    gPresentObserverContext = context;
}

void notifyPresent() {
    if (gPresentObserver)
        gPresentObserver(gPresentObserverContext);
}

} // namespace testing

} // namespace appkit

namespace appkit {

void BackendDeleter::operator()(BackendWindow* object) const {
    delete object;
}
void BackendDeleter::operator()(BackendPixelFormat* object) const {
    delete object;
}
void BackendDeleter::operator()(BackendContext* object) const {
    delete object;
}
void BackendDeleter::operator()(WindowEventSink* object) const {
    delete object;
}

} // namespace appkit
