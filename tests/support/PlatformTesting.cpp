#include "PlatformTesting.h"

#include <Platform.h>
#include <Seams.h>

#include <dlfcn.h>
#include <link.h>
#include <string_view>

namespace appkit::testing {

namespace {

Faults gFaults;

// A context that calls the afterAttach fault once its drawable is bound to a view in a window.
class FaultyContext final : public PlatformContext {
public:
    explicit FaultyContext(std::unique_ptr<PlatformContext> inner) : _inner(std::move(inner)) {}

    void attach(PlatformWindow* window, const ViewPlacement& placement) override {
        _inner->attach(window, placement);
        if (window && gFaults.afterAttach && _inner->makeCurrent())
            gFaults.afterAttach();
    }
    void update(const ViewPlacement& placement) override { _inner->update(placement); }
    bool makeCurrent() override { return _inner->makeCurrent(); }
    bool present() override { return _inner->present(); }

    PlatformContext* inner() const { return _inner.get(); }

private:
    std::unique_ptr<PlatformContext> _inner;
};

// The platform's provider, refusing what the faults say.
class FaultyContextProvider final : public ContextProvider {
public:
    explicit FaultyContextProvider(std::unique_ptr<ContextProvider> inner) : _inner(std::move(inner)) {}

    std::unique_ptr<PlatformPixelFormat> createPixelFormat(const PixelFormatRequest& request) override {
        if (gFaults.refusePixelFormat && gFaults.refusePixelFormat(request))
            return nullptr;
        return _inner->createPixelFormat(request);
    }
    std::unique_ptr<PlatformContext> createContext(PlatformPixelFormat& format,
                                                   PlatformContext* share) override {
        if (gFaults.refuseContext)
            return nullptr;
        if (auto* faulty = dynamic_cast<FaultyContext*>(share))
            share = faulty->inner();
        std::unique_ptr<PlatformContext> context = _inner->createContext(format, share);
        if (!context)
            return nullptr;
        return std::make_unique<FaultyContext>(std::move(context));
    }
    void clearCurrentContext() override { _inner->clearCurrentContext(); }

private:
    std::unique_ptr<ContextProvider> _inner;
};

// Mesa's drivers keep process-wide state (the shader compiler's among it) in their globals, for the life
// of the process. Ending a platform closes its display, which unloads the driver, and LeakSanitizer would
// then report that state as leaked; a program never ends its platform, so the drivers loaded so far
// stay loaded in tests too.
void keepOpenGLDriversLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (name.ends_with("_dri.so"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

} // namespace

void setFaults(const Faults& faults) {
    gFaults = faults;
    Platform& running = platform();
    if (!dynamic_cast<FaultyContextProvider*>(running.contexts.get()))
        running.contexts = std::make_unique<FaultyContextProvider>(std::move(running.contexts));
}

void setPresentObserver(void (*observer)(void* context), void* context) {
    seams::setFramePresentedObserver(observer, context);
}

seams::TickPhase tickPhase(NSWindow* window) {
    return seams::tickPhase(window);
}

void setShownObserver(ShownObserver observer, void* context) {
    seams::setShownObserver(observer, context);
}

void allowResting(bool allowed) {
    seams::allowResting(allowed);
}

PlatformWindow* platformWindow(NSWindow* window) {
    return seams::platformWindow(window);
}

void endPlatform() {
    keepOpenGLDriversLoaded();
    seams::endRun();
}

const char* windowSystemName() {
    Platform* running = ensurePlatform();
    return running ? running->windowSystem->name() : "none: no platform could start";
}

} // namespace appkit::testing
