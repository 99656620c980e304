// brenvix against the bare baseline, in one run: frame cost, pacing at 60 Hz, CPU, start-up, memory,
// idle and allocations. Runs alternate between the two sides; medians of several runs; ratios printed.
//
//   build-tests/bench/brenvix_bench [--runs N] [--paced-seconds S] [--idle-seconds S]
//                             [--only frames|startup|cpu|pacing|shown|idle|allocations]

#include "Process.h"
#include "Weston.h"
#include "Xvfb.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

// BENCH_DIR and BIN_DIR must be defined as strings when this file is compiled. Program paths are
// made by appending "/name" to them, so neither needs a trailing slash.
const std::string kBench = BENCH_DIR;
const std::string kBin = BIN_DIR;

// Takes its values by copy, so sorting leaves the caller's vector in run order. With an even count
// it returns the upper of the two middle values, not their mean: {1, 2, 3, 4} has size 4, index 2,
// result 3. No values give 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// "key value key value ..." from a benchmark program's output.
std::map<std::string, double> fields(const std::string& line) {
    // Splits on any white space, so the pairs may run over several lines. A last key without a
    // value is dropped, a repeated key keeps its last value, and a value that is not a number
    // becomes 0.
    std::map<std::string, double> result;
    std::istringstream in(line);
    std::string key;
    std::string value;
    while (in >> key >> value)
        result[key] = std::atof(value.c_str());
    return result;
}

// Callers index the returned map with [], so a figure the program did not print reads as 0 rather
// than stopping the run.
std::map<std::string, double> runFields(const std::string& path, const std::vector<std::string>& args,
                                        const std::vector<std::string>& env = {}) {
    ProcessOptions options = withEnv(env);
    // Ten minutes, whatever length the caller asked the program to run for; paced() instead scales
    // its limit with the seconds.
    options.timeout = std::chrono::milliseconds(600000);
    ProcessResult result = run(path, args, options);
    if (result.exitCode != 0) {
        std::fprintf(stderr, "%s failed (%d): %s\n", path.c_str(), result.exitCode, result.err.c_str());
        // One failed run ends the whole benchmark, so a median is never taken over fewer runs than
        // the heading announces.
        std::exit(1);
    }
    return fields(result.out);
}

// The ratio is brenvix over bare, so above 1 is better for frames/s but worse for times, CPU and
// memory. A bare figure of 0 prints ratio 0.000 instead of dividing by it. The goal is only
// printed: nothing compares it with the ratio, and the exit code does not depend on it.
void printRatio(const char* what, double ours, double bare, const char* unit, const char* goal) {
    std::printf("  %-44s brenvix %10.3f %-5s bare %10.3f %-5s ratio %6.3f   goal: %s\n", what, ours, unit,
                bare, unit, bare != 0 ? ours / bare : 0.0, goal);
}

void frameCost(const char* backend, int runs) {
    std::vector<double> ours;
    std::vector<double> bare;
    // Each pass runs both sides back to back, so a slow drift in the machine's speed weighs on
    // both medians alike.
    for (int i = 0; i < runs; ++i) {
        bare.push_back(runFields(kBench + "/bare_cube", {backend, "frames", "3000"})["fps"]);
        ours.push_back(runFields(kBench + "/view_bench", {backend, "frames", "3000"})["fps"]);
    }
    std::string what = std::string("unthrottled frames/s, 480x480, ") + backend;
    printRatio(what.c_str(), median(ours), median(bare), "fps",
               std::strcmp(backend, "x11") == 0 ? ">= 1.00 x bare" : ">= 0.97 x bare");
}

// Figures holds what the program printed about itself; the other three are measured from outside.
// The CPU values are CPU seconds per second of wall time, so 0.25 means a quarter of one core, and
// several threads together can exceed 1.
struct PacedRun {
    std::map<std::string, double> figures;
    double cpuPerSecond;
    double serverCpuPerSecond;
    double maxRssKiB;
};

// One side at 60 Hz for `seconds`: the program's own view of its frames, then CPU and memory as the
// kernel saw them, and the X server's CPU meanwhile.
PacedRun paced(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::string>& env, double seconds, int serverPid) {
    // A serverPid of 0 means there is no display server to measure: both readings are then 0, and
    // so is the resulting load.
    double serverBefore = serverPid > 0 ? processCpuSeconds(serverPid) : 0;
    auto start = std::chrono::steady_clock::now();
    ProcessOptions options = withEnv(env);
    // The run's own length plus a minute for starting and stopping: 10 s gives 70000 ms.
    options.timeout = std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 60000);
    ProcessResult result = run(path, args, options);
    // Wall time of the whole process, start-up and exit included. Both CPU loads are divided by
    // it, so they are averages over the full run and not over the paced frames alone.
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double serverAfter = serverPid > 0 ? processCpuSeconds(serverPid) : 0;
    if (result.exitCode != 0) {
        std::fprintf(stderr, "%s failed: %s\n", path.c_str(), result.err.c_str());
        std::exit(1);
    }
    return PacedRun{fields(result.out), result.cpuSeconds / elapsed, (serverAfter - serverBefore) / elapsed,
                    static_cast<double>(result.maxRssKiB)};
}

// Runs each side once, so these figures are single measurements and the --runs option does not
// affect them.
void pacing(const char* backend, double seconds, int serverPid) {
    std::string s = std::to_string(seconds);
    PacedRun ours = paced(kBench + "/view_bench", {backend, "paced", s}, {}, seconds, serverPid);
    PacedRun bare = paced(kBench + "/bare_cube", {backend, "paced", s}, {}, seconds, serverPid);
    std::printf("  pacing at 60 Hz for %.0f s, %s:\n", seconds, backend);
    // Walks over pointers because the address tells which side is being printed, and because [] on
    // the map needs a non-const object.
    for (auto* side : {&ours, &bare}) {
        std::printf("    %-8s frames %6.0f  frames/s %8.3f  skipped %3.0f  |interval - 1/60 s| p50 %.3f ms  "
                    "p99 %.3f ms  max %.3f ms\n",
                    side == &ours ? "brenvix" : "bare", side->figures["frames"], side->figures["fps"],
                    side->figures["skipped"], side->figures["p50"], side->figures["p99"],
                    side->figures["max"]);
    }
    std::printf("    goal: 60.00 +- 0.05 frames/s, none skipped, p99 <= %s\n",
                std::strcmp(backend, "x11") == 0 ? "2 ms" : "1 ms");
}

// Frames at 60 Hz as the compositor showed them, on a headless compositor: each commit's presentation-time
// feedback says when the frame reached the screen, or that a newer commit replaced it first. A refresh
// that showed the frame before again is a frame shown twice; a discarded commit, a frame skipped.
void shownPacing(const char* compositor, double seconds) {
    std::string s = std::to_string(seconds);
    auto ours = runFields(kBench + "/view_bench", {"wayland", "shown", s});
    auto bare = runFields(kBench + "/bare_cube", {"wayland", "shown", s});
    // The refresh interval is taken from the brenvix run alone and stands for both sides, which
    // ran under the same compositor.
    std::printf("  frames shown at 60 Hz for %.0f s, Wayland (%s, refresh %.3f ms):\n", seconds, compositor,
                ours["refresh"]);
    for (auto* side : {&ours, &bare}) {
        auto& f = *side;
        // The per-minute rates divide by this. A missing or zero duration counts as one minute,
        // which avoids a division by zero. With 3 repeats in 0.5 minutes the line shows 6.0/min.
        double minutes = f["minutes"] > 0 ? f["minutes"] : 1;
        std::printf(
            "    %-8s presented %6.0f  shown %6.0f  interval median %.3f ms  p99 %.3f ms  max %.3f ms  "
            "shown twice %5.1f/min  skipped %5.1f/min  (%.0f and %.0f in %.2f min; %.0f timer ticks "
            "not presented)\n",
            side == &ours ? "brenvix" : "bare", f["frames"], f["shown"], f["interval-p50"], f["interval-p99"],
            f["interval-max"], f["repeated"] / minutes, f["discarded"] / minutes, f["repeated"],
            f["discarded"], f["minutes"], f["skipped"]);
    }
    std::printf("    goal: median one refresh; none shown twice or skipped\n");
}

void cpuAndMemory(const char* backend, double seconds, int serverPid, int runs) {
    std::vector<double> oursCpu, bareCpu, oursServer, bareServer, oursRss, bareRss;
    // The brenvix program is given a number of frames and bare_cube a number of seconds, so the
    // length is converted at 60 frames a second: 10 s becomes 600 frames. Since paced() divides by
    // the time really elapsed, the CPU loads stay comparable if the two runs differ slightly in
    // length.
    std::string frames = std::to_string(static_cast<long>(seconds * 60));
    for (int i = 0; i < runs; ++i) {
        PacedRun ours =
            paced(kBin + "/brenvix", {},
                  {std::string("APPKIT_BACKEND=") + backend, "APPKIT_EXIT_AFTER_FRAMES=" + frames}, seconds,
                  serverPid);
        PacedRun bare =
            paced(kBench + "/bare_cube", {backend, "paced", std::to_string(seconds)}, {}, seconds, serverPid);
        // From fractions of a core to percent, and further down from KiB to MiB, to match the
        // units printed below.
        oursCpu.push_back(ours.cpuPerSecond * 100);
        bareCpu.push_back(bare.cpuPerSecond * 100);
        oursServer.push_back(ours.serverCpuPerSecond * 100);
        bareServer.push_back(bare.serverCpuPerSecond * 100);
        oursRss.push_back(ours.maxRssKiB / 1024);
        bareRss.push_back(bare.maxRssKiB / 1024);
    }
    std::string what = std::string("CPU of the program at 60 Hz, ") + backend;
    printRatio(what.c_str(), median(oursCpu), median(bareCpu), "%core", "<= bare + 1 point");
    // Without a server the collected values are all 0, so the line is left out.
    if (serverPid > 0) {
        what = std::string(std::strcmp(backend, "wayland") == 0 ? "CPU of the compositor at 60 Hz, "
                                                                : "CPU of the X server at 60 Hz, ") +
               backend;
        printRatio(what.c_str(), median(oursServer), median(bareServer), "%core", "<= bare + 1 point");
    }
    what = std::string("peak resident memory, ") + backend;
    printRatio(what.c_str(), median(oursRss), median(bareRss), "MiB", "<= bare + 2 MiB");
}

void startup(const char* backend, int runs) {
    // The process id in the name keeps two benchmarks running at once from writing to the same
    // picture. Both sides write to this one path in turn, and it is removed after the last run.
    std::string picture =
        std::filesystem::temp_directory_path() / ("brenvix-bench-" + std::to_string(getpid()) + ".png");
    std::vector<double> ours;
    std::vector<double> bare;
    for (int i = 0; i < runs; ++i) {
        ProcessResult b = run(kBench + "/bare_cube", {backend, "first-frame", picture});
        ProcessResult o = run(kBin + "/brenvix", {},
                              withEnv({std::string("APPKIT_BACKEND=") + backend, "APPKIT_EXIT_AFTER_FRAMES=1",
                                       "APPKIT_SNAPSHOT=" + picture}));
        // Checked once both have run, since either may have failed; both error texts are printed
        // for that reason.
        if (b.exitCode != 0 || o.exitCode != 0) {
            std::fprintf(stderr, "start-up run failed: %s%s\n", b.err.c_str(), o.err.c_str());
            std::exit(1);
        }
        bare.push_back(b.seconds * 1000);
        ours.push_back(o.seconds * 1000);
    }
    std::filesystem::remove(picture);
    std::string what = std::string("exec to first presented frame, ") + backend;
    printRatio(what.c_str(), median(ours), median(bare), "ms", "<= 1.05 x bare");
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    double pacedSeconds = 60;
    double idleSeconds = 10;
    std::string only;
    // Options come in name and value pairs; the bound guarantees that argv[i + 1] exists, and a
    // lone last argument is not looked at. Text that is not a number parses as 0 and is then
    // raised to the minimum, so "--runs x" means 1 run.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--paced-seconds") == 0)
            pacedSeconds = std::max(2.0, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--idle-seconds") == 0)
            idleSeconds = std::max(1.0, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    // The name must match a section exactly; with any other name only the heading is printed.
    auto wanted = [&](const char* section) { return only.empty() || only == section; };
    std::printf("brenvix against the bare baseline (medians of %d runs; pacing %.0f s; idle %.0f s)\n", runs,
                pacedSeconds, idleSeconds);

    if (wanted("frames")) {
        std::printf("\nframe cost\n");
        frameCost("offscreen", runs);
        {
            // The inner block ends the X server object's lifetime before the Weston one is
            // created, so the two servers do not overlap. The later sections follow the same
            // pattern.
            Xvfb server;
            frameCost("x11", runs);
        }
        // Not passed to frameCost, but it has to outlive the wayland runs, which it does by
        // lasting to the end of this section.
        Weston compositor;
        frameCost("wayland", runs);
    }
    if (wanted("startup")) {
        std::printf("\nstart-up (whole process, writing frame 1 as a picture)\n");
        // Twice the usual count: the default 5 gives ten launches a side, of which median() picks
        // the sixth fastest.
        startup("offscreen", runs * 2);
        {
            Xvfb server;
            startup("x11", runs * 2);
        }
        Weston compositor;
        startup("wayland", runs * 2);
    }
    if (wanted("cpu")) {
        std::printf("\nCPU and memory at 60 Hz (%.0f s runs)\n", std::min(pacedSeconds, 10.0));
        // Half the runs, but at least one, because runs / 2 is 0 for a single run and would leave
        // the medians empty. The default 5 gives 2, where median() returns the larger value.
        // Offscreen has no server, hence the 0.
        cpuAndMemory("offscreen", std::min(pacedSeconds, 10.0), 0, std::max(1, runs / 2));
        {
            Xvfb server;
            cpuAndMemory("x11", std::min(pacedSeconds, 10.0), server.pid(), std::max(1, runs / 2));
        }
        Weston compositor;
        cpuAndMemory("wayland", std::min(pacedSeconds, 10.0), compositor.pid(), std::max(1, runs / 2));
    }
    if (wanted("pacing")) {
        std::printf("\npacing\n");
        {
            Xvfb server;
            pacing("x11", pacedSeconds, server.pid());
        }
        pacing("offscreen", pacedSeconds, 0);
    }
    if (wanted("shown")) {
        std::printf("\npacing where the compositor shows the frames\n");
        // (sway's headless output, wlroots 0.15, tells no frame as shown: it is left out.)
        Weston compositor;
        shownPacing("Weston headless", pacedSeconds);
    }
    if (wanted("idle")) {
        std::printf("\nidle with no window (both pixel formats refused)\n");
        // Only brenvix is measured here; the goal is absolute, so no bare run is needed.
        auto idle = runFields(kBench + "/view_bench", {"offscreen", "idle", std::to_string(idleSeconds)});
        std::printf("  over %.0f s: CPU %.6f s (%.0f clock ticks), %.0f wake-ups   goal: 0 ticks\n",
                    idleSeconds, idle["cpu-seconds"], idle["clock-ticks"], idle["wakeups"]);
    }
    if (!wanted("allocations"))
        return 0;
    std::printf(
        "\nheap allocations per frame over 10000 frames, offscreen (all threads, the driver's included)\n");
    auto ours = runFields(kBench + "/view_bench", {"offscreen", "frames", "10000"});
    auto bare = runFields(kBench + "/bare_cube", {"offscreen", "frames", "10000"});
    // The goal of 0 applies to the difference, not to either total: 3.5 against 3.0 would print
    // 0.500 added. Subtracting the bare figure takes out what the baseline allocates as well.
    std::printf("  brenvix %.3f  bare %.3f  added by the platform and brenvix %.3f   goal: 0\n",
                ours["allocations-per-frame"], bare["allocations-per-frame"],
                ours["allocations-per-frame"] - bare["allocations-per-frame"]);
    return 0;
}
