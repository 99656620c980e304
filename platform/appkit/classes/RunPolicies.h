#pragma once
// What the settings ask of a run, in one object: the frame tap (a snapshot, a number of frames) and
// resting while no window can be seen. One set at a time, beside the running platform and made from its
// settings: at the run's start (NSApplication::run), or on first use by a window outside a run (tests,
// benchmarks); ended with the platform (seams::endRun). What a run owes at exit, the snapshot, goes to
// ExitStatus from here.

#include "FrameTap.h"
#include "Resting.h"

#include <memory>

namespace appkit {

struct RunPolicies {
    // The run's policies, made from the running platform's settings (starting it if need be) when there
    // are none yet; nullptr, with a log line saying why, when they cannot be had: no platform can start,
    // or the snapshot cannot be written where its path points (checked now, before any window).
    static RunPolicies* ensure();
    // The run's policies, or nullptr when none are made.
    static RunPolicies* current();
    // Ends the run's policies; the next ensure makes them again.
    static void end();

    RunPolicies(std::unique_ptr<FrameTap> frameTap, bool mayRest);
    ~RunPolicies();
    RunPolicies(const RunPolicies&) = delete;
    RunPolicies& operator=(const RunPolicies&) = delete;

    // Launching is done and `anyWindowCanPresent` says whether a window can present a frame: a run that
    // waits for frames would wait for ever without one. False, with a line saying so and no snapshot,
    // when it would: the run has failed.
    bool launched(bool anyWindowCanPresent);
    // The run has ended in order: writes the snapshot, if one was asked for. False when the run failed
    // (the log said why).
    bool ended();

    std::unique_ptr<FrameTap> tap;
    Resting resting;
};

} // namespace appkit
