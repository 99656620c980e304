#pragma once
// What the settings ask of a run, kept by the application: the frame tap (a snapshot, a number of frames)
// and resting while no window can be seen.

#include "FrameTap.h"
#include "Resting.h"

#include <memory>
#include <utility>

namespace appkit {

struct RunPolicies {
    RunPolicies(std::unique_ptr<FrameTap> frameTap, bool mayRest)
        : tap(std::move(frameTap)), resting(mayRest) {}

    std::unique_ptr<FrameTap> tap;
    Resting resting;
};

} // namespace appkit
