#include "RunPolicies.h"
#include "ExitStatus.h"
#include "Platform.h"

#include <utility>

namespace appkit {

namespace {

// The run's policies; they live as long as the process unless ended, as the platform does.
RunPolicies* gPolicies = nullptr;

} // namespace

RunPolicies* RunPolicies::ensure() {
    if (gPolicies)
        return gPolicies;
    Platform* running = ensurePlatform();
    if (!running)
        return nullptr;
    const Settings& settings = running->settings;
    std::unique_ptr<FrameTap> tap = FrameTap::create(settings);
    if (!tap)
        return nullptr;
    // A scripted run draws every frame, seen or not.
    bool mayRest = settings.snapshotPath.empty() && settings.exitAfterFrames == 0;
    gPolicies = new RunPolicies(std::move(tap), mayRest);
    return gPolicies;
}

RunPolicies* RunPolicies::current() {
    return gPolicies;
}

void RunPolicies::end() {
    delete std::exchange(gPolicies, nullptr);
}

RunPolicies::RunPolicies(std::unique_ptr<FrameTap> frameTap, bool mayRest)
    : tap(std::move(frameTap)), resting(mayRest) {
    // What the application does not write when the run ends, the exit writes: the run never ended.
    ExitStatus::finishAtExit(
        [](void* policies, const char* why) {
            return static_cast<RunPolicies*>(policies)->tap->writeSnapshot(why);
        },
        this);
}

RunPolicies::~RunPolicies() {
    ExitStatus::cancelFinishAtExit(this);
}

bool RunPolicies::launched(bool anyWindowCanPresent) {
    if (!tap->waitsForFrames() || anyWindowCanPresent)
        return true;
    tap->failRun("no window can present a frame");
    return false;
}

bool RunPolicies::ended() {
    return tap->writeSnapshot();
}

} // namespace appkit
