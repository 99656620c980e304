// brenvix against the bare baseline, in one run: frame cost, pacing at 60 Hz, CPU, start-up, memory,
// idle and allocations. Runs alternate between the two sides; medians of several runs; ratios printed.
//
//   build-tests/bench/brenvix_bench [--runs N] [--paced-seconds S] [--idle-seconds S]
//                             [--only frames|startup|cpu|pacing|shown|idle|allocations]
//                             [--on weston|mutter|kwin|sway] [--logs DIRECTORY]
//
// `shown` runs each client for the paced seconds on each compositor (`--on` names one alone), and keeps
// the clients' protocol logs in DIRECTORY when `--logs` names one.

#include "KWin.h"
#include "Mutter.h"
#include "Process.h"
#include "ProtocolLines.h"
#include "ProtocolLog.h"
#include "Sway.h"
#include "Weston.h"
#include "Xvfb.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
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
    for (int i = 0; i < runs; ++i) {
        bare.push_back(runFields(kBench + "/bare_cube", {backend, "frames", "3000"})["fps"]);
        ours.push_back(runFields(kBench + "/view_bench", {backend, "frames", "3000"})["fps"]);
    }
    std::string what = std::string("unthrottled frames/s, 480x480, ") + backend;
    if (std::strcmp(backend, "wayland") == 0) {
        // A Wayland window's frame clock sends the compositor a frame only once it has asked for one, and
        // the loop runs no run loop between its ticks to hear it ask: after the first, brenvix's frames are
        // drawn and kept, not swapped, while the bare loop swaps each. Its figure is what a tick and a
        // render cost, not a like for like; frames as shown are the `shown` section's.
        std::printf("  %-44s brenvix %10.3f fps   bare %10.3f fps   (brenvix: drawn, not swapped; no goal)\n",
                    what.c_str(), median(ours), median(bare));
        return;
    }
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

// ---- Frames as the compositor shows them --------------------------------------------------------------
//
// Each client draws on a compositor of the bench's own, its protocol log (WAYLAND_DEBUG=1) going to a
// file. Once it draws, the bench measures for the given seconds: what the client's CPU and peak memory
// were, and, from the log's lines in that window, what the surface it draws on committed (see
// ProtocolLog.h) and what the compositor told of those commits where the client asked it
// (presentation-time). Then SIGTERM ends the client.

struct ShownClient {
    std::string name;
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool printsTicks = false; // bare_cube and view_bench say, as they end, how many 60 Hz ticks drew nothing
};

struct ShownRow {
    std::string name;
    std::string failure; // why there are no figures
    double minutes = 0;
    bench::DrawnSurface drawn;
    bool presentationOffered = false; // the compositor offered wp_presentation to the client
    double cpuSeconds = 0;
    double peakMiB = 0;
    double ticksLostPerMinute = -1; // -1: the client does not say
    std::string phase;              // view_bench's word on its timer's phase; empty from other clients
    double loadBefore = 0, loadAfter = 0;
};

double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// VmHWM of the running process `pid`, in MiB.
double peakResidentMiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

bool running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::size_t nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] != 'Z';
}

// Buffer attaches the log at `path` holds, counted from `offset` on (which moves past what was read).
long attachesSince(const std::string& path, std::streamoff& offset) {
    std::ifstream log(path);
    log.seekg(offset);
    long attaches = 0;
    std::string line;
    while (std::getline(log, line) && !log.eof()) {
        std::optional<ProtocolLine> read = readProtocolLine(line);
        attaches += read && read->request && read->name == "attach" && read->args.starts_with("wl_buffer@");
        offset = log.tellg();
    }
    return attaches;
}

// Whether a protocol log (WAYLAND_DEBUG=1) shows the compositor offering presentation feedback.
bool offersPresentation(const std::string& log) {
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::optional<ProtocolLine> message = readProtocolLine(line);
        if (message && !message->request && message->name == "global" &&
            message->args.find("\"wp_presentation\"") != std::string::npos)
            return true;
    }
    return false;
}

ShownRow measureShown(const ShownClient& client, const std::string& logPath, double seconds) {
    ShownRow row;
    row.name = client.name;
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) {
        row.failure = "cannot write " + logPath;
        return row;
    }
    ProcessOptions options = withEnv(client.env);
    options.env.push_back("WAYLAND_DEBUG=1");
    options.unsetEnv = {"DISPLAY"};
    options.standardError = log;
    options.timeout = std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 180000);
    Process process(client.path, client.args, options);
    close(log);
    // It draws once its log holds 30 buffer attaches (half a second at 60 Hz).
    std::streamoff read = 0;
    long attaches = 0;
    if (!startedWithin(process.pid(), [&] { return (attaches += attachesSince(logPath, read)) >= 30; })) {
        process.signal(SIGTERM);
        ProcessResult result = process.wait();
        row.failure = "never drew (" + std::to_string(attaches) + " buffer attaches; exit " +
                      std::to_string(result.exitCode) + ", signal " + std::to_string(result.signal) + ")";
        return row;
    }
    row.loadBefore = loadAverage();
    uint32_t from = bench::protocolLogClock();
    double cpuBefore = processCpuSeconds(process.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); // the measurement itself
    double cpuAfter = processCpuSeconds(process.pid());
    row.peakMiB = peakResidentMiB(process.pid());
    uint32_t to = bench::protocolLogClock();
    row.loadAfter = loadAverage();
    bool lived = running(process.pid());
    process.signal(SIGTERM);
    ProcessResult result = process.wait();
    if (!lived || !(result.exitCode == 0 || result.signal == SIGTERM)) {
        row.failure = "ended during the run (exit " + std::to_string(result.exitCode) + ", signal " +
                      std::to_string(result.signal) + ")";
        return row;
    }
    row.minutes = static_cast<double>(to - from) * 1e-6 / 60;
    row.cpuSeconds = cpuAfter - cpuBefore;
    std::ifstream in(logPath);
    row.drawn = bench::readProtocolLog(in, bench::LogWindow{from, to});
    std::ifstream again(logPath);
    row.presentationOffered = offersPresentation(std::string(std::istreambuf_iterator<char>(again), {}));
    if (client.printsTicks) {
        auto f = fields(result.out);
        double runMinutes = f["fps"] > 0 ? f["frames"] / f["fps"] / 60 : 0;
        if (runMinutes > 0)
            row.ticksLostPerMinute = f["skipped"] / runMinutes;
        if (f.count("phase-locked"))
            row.phase = std::string(f["phase-locked"] != 0 ? "locked to the compositor's" : "not locked") +
                        ", moved " + std::to_string(static_cast<long>(f["phase-moves"])) + " times";
    }
    return row;
}

void printShownTable(const std::string& compositor, const std::vector<ShownRow>& rows) {
    std::printf("\n  %s\n", compositor.c_str());
    std::printf("  %-34s %8s %8s %8s %8s %8s %8s %8s %8s %13s %8s %8s %8s %11s\n", "client (a minute)",
                "commits", "unasked", "frames", "shown", "discard", "repeat", "ivl p50", "ivl p99", "CPU",
                "peak", "ticks", "minutes", "load");
    std::printf("  %-34s %8s %8s %8s %8s %8s %8s %8s %8s %13s %8s %8s %8s %11s\n", "", "", "", "asked", "",
                "", "refresh", "ms", "ms", "s (%core)", "MiB", "lost", "", "start/end");
    for (const ShownRow& row : rows) {
        if (!row.failure.empty()) {
            std::printf("  %-34s did not run: %s\n", row.name.c_str(), row.failure.c_str());
            continue;
        }
        const bench::DrawnSurface& d = row.drawn;
        double m = row.minutes;
        std::printf("  %-34s %8.1f %8.1f %8.1f", row.name.c_str(), static_cast<double>(d.commits) / m,
                    static_cast<double>(d.unasked) / m, static_cast<double>(d.framesAsked) / m);
        bench::ShownSummary shown = bench::summariseShown(d.feedback);
        if (d.feedbackAsked && !d.feedback.empty())
            std::printf(" %8.1f %8.1f %8.1f %8.3f %8.3f", static_cast<double>(shown.shown) / m,
                        static_cast<double>(shown.discarded) / m, static_cast<double>(shown.repeated) / m,
                        shown.intervalP50, shown.intervalP99);
        else
            std::printf(" %8s %8s %8s %8s %8s", "n/a", "n/a", "n/a", "n/a", "n/a");
        char cpu[32];
        std::snprintf(cpu, sizeof cpu, "%.2f (%.1f)", row.cpuSeconds / m, row.cpuSeconds / m / 60 * 100);
        std::printf(" %13s %8.1f", cpu, row.peakMiB);
        if (row.ticksLostPerMinute >= 0)
            std::printf(" %8.1f", row.ticksLostPerMinute);
        else
            std::printf(" %8s", "n/a");
        std::printf(" %8.2f %5.2f/%5.2f\n", m, row.loadBefore, row.loadAfter);
    }
    for (const ShownRow& row : rows) {
        if (!row.failure.empty())
            continue;
        const char* why = row.drawn.feedbackAsked    ? nullptr
                          : !row.presentationOffered ? "the compositor offers no wp_presentation"
                                                     : "the client asks no presentation feedback";
        std::printf("    %s: drawn on %s%s%s", row.name.c_str(), row.drawn.surface.c_str(),
                    why ? "; frames shown n/a: " : "", why ? why : "");
        if (!why && !row.drawn.feedback.empty()) {
            char refresh[32] = "0 (none)";
            if (row.drawn.feedback.front().refresh != 0)
                std::snprintf(refresh, sizeof refresh, "%.3f ms",
                              bench::summariseShown(row.drawn.feedback).refreshMs);
            std::printf("; refresh reported %s", refresh);
        }
        if (!row.phase.empty())
            std::printf("; its timer's phase %s", row.phase.c_str());
        std::printf("\n");
    }
}

// The installed version of a Debian package.
std::string packageVersion(const std::string& package) {
    return run("/usr/bin/dpkg-query", {"-W", "-f=${Version}", package}).out;
}

// Whether the compositor this process names now (WAYLAND_DISPLAY) offers presentation feedback, as a
// one-frame run of brenvix's sees its globals.
bool compositorOffersPresentation() {
    ProcessResult probe =
        run(kBin + "/brenvix", {},
            withEnv({"APPKIT_BACKEND=wayland", "APPKIT_EXIT_AFTER_FRAMES=1", "WAYLAND_DEBUG=1"}));
    if (probe.exitCode != 0)
        throw std::runtime_error("brenvix did not present a frame on the compositor: " + probe.err);
    return offersPresentation(probe.err);
}

// A D-Bus session bus for the clients that want one, on a socket in `directory`.
class SessionBus {
public:
    explicit SessionBus(const std::string& directory) : _pid(spawnSessionBus(directory, _address)) {}
    ~SessionBus() { killServer(_pid); }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    const std::string& address() const { return _address; }

private:
    std::string _address;
    int _pid;
};

// Every client in turn on the compositor this process names now (WAYLAND_DISPLAY), `seconds` each; their
// logs go to `logDirectory`. Where the compositor offers presentation feedback, brenvix runs in view_bench
// and the bare loops in their `shown` mode, all of which ask for it; where it offers none, the real program
// and the bare loops' `paced` mode.
std::vector<ShownRow> shownOn(double seconds, const std::string& logDirectory, const std::string& gtkBus) {
    bool presentation = compositorOffersPresentation();
    // The clients run until the bench ends them: their own clocks are given time to spare.
    std::string lifetime = std::to_string(static_cast<long>(seconds) + 600);
    std::string bareMode = presentation ? "shown" : "paced";
    std::vector<ShownClient> clients;
    if (presentation)
        clients.push_back({"brenvix (view_bench, feedback)",
                           kBench + "/view_bench",
                           {"wayland", "shown", lifetime},
                           {},
                           true});
    else
        clients.push_back({"brenvix", kBin + "/brenvix", {}, {"APPKIT_BACKEND=wayland"}, false});
    clients.push_back({"bare loop", kBench + "/bare_cube", {"wayland", bareMode, lifetime}, {}, true});
    clients.push_back({"bare loop, eglSwapInterval(1)",
                       kBench + "/bare_cube",
                       {"--swap-interval", "1", "wayland", bareMode, lifetime},
                       {},
                       true});
    // GTK 4's own frame clock: its OpenGL demo, on a session bus of its own, without the accessibility bus.
    clients.push_back({"GTK 4 (gtk4-demo --run=gears)",
                       "/usr/bin/gtk4-demo",
                       {"--run=gears"},
                       {"GDK_BACKEND=wayland", "GTK_A11Y=none", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory",
                        "DBUS_SESSION_BUS_ADDRESS=" + gtkBus},
                       false});
    std::filesystem::create_directories(logDirectory);
    std::vector<ShownRow> rows;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const ShownClient& client = clients[i];
        if (!std::filesystem::exists(client.path)) {
            ShownRow missing;
            missing.name = client.name;
            missing.failure = client.path + " is not installed";
            rows.push_back(missing);
            continue;
        }
        std::string log = logDirectory + "/" + std::to_string(i + 1) + "-" +
                          std::filesystem::path(client.path).filename().string() + ".log";
        rows.push_back(measureShown(client, log, seconds));
    }
    return rows;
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

int benchMain(int argc, char** argv) {
    int runs = 5;
    double pacedSeconds = 60;
    double idleSeconds = 10;
    std::string only;
    std::string compositors;  // for `shown`: weston, mutter, kwin or sway alone
    std::string logDirectory; // for `shown`: where the clients' protocol logs are kept
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--paced-seconds") == 0)
            pacedSeconds = std::max(2.0, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--idle-seconds") == 0)
            idleSeconds = std::max(1.0, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
        else if (std::strcmp(argv[i], "--on") == 0)
            compositors = argv[i + 1];
        else if (std::strcmp(argv[i], "--logs") == 0)
            logDirectory = argv[i + 1];
    }
    auto wanted = [&](const char* section) { return only.empty() || only == section; };
    std::printf("brenvix against the bare baseline (medians of %d runs; pacing %.0f s; idle %.0f s)\n", runs,
                pacedSeconds, idleSeconds);

    if (wanted("frames")) {
        std::printf("\nframe cost\n");
        frameCost("offscreen", runs);
        {
            Xvfb server;
            frameCost("x11", runs);
        }
        Weston compositor;
        frameCost("wayland", runs);
    }
    if (wanted("startup")) {
        std::printf("\nstart-up (whole process, writing frame 1 as a picture)\n");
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
        std::printf(
            "\nframes as the compositor shows them, each client %.0f s (rates a minute; \"unasked\": "
            "buffer commits\nwith no frame callback of the surface answered since its previous one)\n",
            pacedSeconds);
        bool keepLogs = !logDirectory.empty();
        if (!keepLogs) {
            char pattern[] = "/tmp/brenvix-bench-logs-XXXXXX";
            if (!mkdtemp(pattern)) {
                std::fprintf(stderr, "brenvix_bench: cannot make a directory for the protocol logs\n");
                return 1;
            }
            logDirectory = pattern;
        }
        std::filesystem::create_directories(logDirectory);
        SessionBus gtkBus(logDirectory); // GTK's, on whichever compositor
        auto on = [&](const char* name) { return compositors.empty() || compositors == name; };
        if (on("weston")) {
            Weston compositor;
            auto rows = shownOn(pacedSeconds, logDirectory + "/weston", gtkBus.address());
            printShownTable("headless Weston (" + packageVersion("weston") + ", pixman renderer)", rows);
        }
        if (on("mutter")) {
            Mutter compositor(Mutter::Output::Headless);
            auto rows = shownOn(pacedSeconds, logDirectory + "/mutter", gtkBus.address());
            printShownTable(
                "headless mutter (" + packageVersion("mutter") + "), virtual monitor 800x600 at 60 Hz", rows);
        }
        if (on("kwin")) {
            KWin compositor;
            auto rows = shownOn(pacedSeconds, logDirectory + "/kwin", gtkBus.address());
            printShownTable("KWin (" + packageVersion("kwin-wayland") + "), virtual output 1024x768", rows);
        }
        if (on("sway")) {
            Sway compositor;
            auto rows = shownOn(pacedSeconds, logDirectory + "/sway", gtkBus.address());
            printShownTable(
                "headless sway (" + packageVersion("sway") + ", pixman renderer), output 1024x768", rows);
        }
        if (keepLogs)
            std::printf("\n  protocol logs in %s\n", logDirectory.c_str());
        else
            std::filesystem::remove_all(logDirectory);
    }
    if (wanted("idle")) {
        std::printf("\nidle with no window (both pixel formats refused)\n");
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
    std::printf("  brenvix %.3f  bare %.3f  added by the platform and brenvix %.3f   goal: 0\n",
                ours["allocations-per-frame"], bare["allocations-per-frame"],
                ours["allocations-per-frame"] - bare["allocations-per-frame"]);
    return 0;
}

} // namespace

// A server that cannot be had ends the run, once those already started are stopped.
int main(int argc, char** argv) {
    try {
        return benchMain(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "brenvix_bench: %s\n", failure.what());
        return 1;
    }
}
