#include "Backend.h"
#include "Settings.h"

#include <AppKit/Testing.h>
#include <Foundation/NSLog.h>

#include <cstdlib>

namespace appkit {

namespace {

std::unique_ptr<Backend> chooseBackend() {
    const Settings& chosen = settings();
    if (chosen.backend == Settings::BackendChoice::Offscreen)
        return createOffscreenBackend();
    if (std::unique_ptr<Backend> x11 = createX11Backend())
        return x11;
    const char* display = std::getenv("DISPLAY");
    NSLog("AppKit: cannot open the X display \"%s\"; windows are rendered offscreen", display ? display : "");
    return createOffscreenBackend();
}

testing::Faults gFaults;
void (*gPresentObserver)(void*) = nullptr;
void* gPresentObserverContext = nullptr;

} // namespace

Backend& backend() {
    // Lives as long as the process: windows and contexts may be released as late as exit.
    static Backend* instance = chooseBackend().release();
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
