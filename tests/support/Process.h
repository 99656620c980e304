#pragma once
// Runs a program as a child process and collects what it wrote and how it ended.

#include "Eventually.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
    std::string out;
    std::string err;
    int exitCode = -1; // when it exited
    int signal = 0;    // when a signal ended it
    bool timedOut = false;
    double seconds = 0;    // from start to end
    double cpuSeconds = 0; // user + system time of the process
    long maxRssKiB = 0;    // peak resident memory
};

struct ProcessOptions {
    std::vector<std::string> env;      // "NAME=value" entries added to (or replacing in) the environment
    std::vector<std::string> unsetEnv; // names removed from the environment
    std::chrono::milliseconds timeout = 2 * kHangGuard; // a guard against a hang, from its start
    // A descriptor to be the process's standard output; kPipe: a pipe read into `out`; kClosed: none.
    int standardOutput = kPipe;
    // A descriptor to be the process's standard error; kPipe: a pipe read into `err`; kClosed: none.
    int standardError = kPipe;
    static constexpr int kPipe = -1;
    static constexpr int kClosed = -2;
};

inline ProcessOptions withEnv(std::vector<std::string> env) {
    ProcessOptions options;
    options.env = std::move(env);
    return options;
}

// The directory holding the built programs (build/bin).
std::string binDir();

class Process {
public:
    Process(const std::string& path, const std::vector<std::string>& args,
            const ProcessOptions& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return _pid; }
    void signal(int sig);
    // Standard error as collected so far (reads what is available without blocking).
    const std::string& errSoFar();
    // Waits until standard error contains `text`; false once it has closed without it, or `guard` passed.
    bool waitForErr(const std::string& text, std::chrono::milliseconds guard = kHangGuard);
    ProcessResult wait();

private:
    void pump(int timeoutMs);
    int _pid = -1;
    int _outFd = -1;
    int _errFd = -1;
    std::chrono::steady_clock::time_point _start;
    std::chrono::milliseconds _timeout;
    ProcessResult _result;
    bool _done = false;
};

// A server for the tests (Xvfb, Weston): started from PATH with its output thrown away (or, with
// `outputPath`, written to that file), the descriptors of this process inherited, and `envp` as its
// environment (nullptr: this process's). Throws when it cannot start. Returns its pid.
int spawnServer(const char* program, char* const argv[], char* const envp[],
                const char* outputPath = nullptr);
// The same with the arguments (the program first) and the environment as strings; an empty environment
// is this process's.
int spawnServer(std::vector<std::string> argv, std::vector<std::string> env = {},
                const char* outputPath = nullptr);
// A D-Bus session bus of a test's own, on a socket in `directory`: a server like the others. Its address
// goes to `address`.
int spawnSessionBus(const std::string& directory, std::string& address);
// Whether a server listens on the Unix socket at `path` (its file exists from the server's bind, before
// it listens).
bool listensOn(const std::string& path);
// Polls `done` while the server `pid` starts, until it holds; false once the server has ended, or has
// run for kHangGuard without it (its own time: wall time less what it waited for a CPU, so that a loaded
// machine does not count as a hang).
bool startedWithin(int pid, const std::function<bool()>& done);
// Kills a server started so and reaps it; `pid` becomes -1. Nothing when it is -1 already.
void killServer(int& pid);

ProcessResult run(const std::string& path, const std::vector<std::string>& args = {},
                  const ProcessOptions& options = {});

// The unprivileged user nobody, and its group.
inline constexpr unsigned kNobody = 65534;

// A program and its arguments, to run as a Process, with run(), or as a server.
struct Command {
    std::string path;
    std::vector<std::string> args;
};

// `command` (the program first) run through setpriv as the user and group `id`, with no supplementary
// groups. A new user clears the signal that ends a child with this process (see Process.cpp); setpriv
// sets it again where the system's setpriv can (--pdeathsig), so that a test that fails leaves nothing
// it started this way running either.
Command asUser(unsigned id, const std::vector<std::string>& command);

// Runs xdotool with `arguments` on the display the environment names (a person's pointer and keys,
// through XTEST); true when it succeeded.
inline bool xdotool(const std::vector<std::string>& arguments) {
    return run("/usr/bin/xdotool", arguments).exitCode == 0;
}

// Whether the main thread of the running process `pid` sleeps in poll or ppoll with no deadline: it will
// not wake by itself, only for an event or a signal.
bool sleepsWithoutDeadline(int pid);
// Whether the running process `pid` has a handler of its own for `signal`.
bool catchesSignal(int pid, int signal);

// The CPU time, user and system, that the running process `pid` has used so far (all its threads), in
// seconds at the kernel's clock tick; 0 when it cannot be read.
double processCpuSeconds(int pid);

} // namespace testing_support
