#include "Process.h"

#include "Eventually.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

// What a child does with a descriptor before it runs its program.
struct Redirection {
    int target;      // the descriptor it becomes
    int source = -1; // dup2'd from this one; -1: `path` opened, or closed when `path` is null
    const char* path = nullptr;
    int flags = 0;
};

// The program `path` (searched in PATH when it names no directory) as it would be run.
std::string resolved(const std::string& path) {
    if (path.find('/') != std::string::npos)
        return path;
    const char* search = std::getenv("PATH");
    std::string directories = search ? search : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= directories.size();) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos)
            end = directories.size();
        std::string candidate = directories.substr(start, end - start);
        candidate = (candidate.empty() ? "." : candidate) + "/" + path;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return path;
}

// Starts `path` with `argv` and `envp` as a child that the kernel kills when this process ends, however
// it ends: a test that fails by an assertion, by Xlib's exit on an X error, by a crash, or by being
// killed at CTest's timeout leaves nothing of what it started running (a server left behind holds its
// display, its sockets and a core, and keeps a loaded machine busier). The death signal follows the
// thread that starts the child; the tests start their servers and programs from the thread that runs
// them. Returns the child's pid; throws when the program cannot be run.
pid_t spawnEndingWithUs(const std::string& path, char* const argv[], char* const envp[],
                        const std::vector<Redirection>& redirections) {
    std::string program = resolved(path);
    int report[2]; // the child's errno if it could not run the program; closed by a successful exec
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        throw std::runtime_error("cannot start " + path + ": fork failed");
    }
    if (pid == 0) {
        // Only what is async-signal-safe from here to the exec: the parent may have threads.
        int error = 0;
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127); // the parent is gone already
        for (const Redirection& r : redirections) {
            if (r.source >= 0) {
                if (dup2(r.source, r.target) < 0)
                    error = errno;
            } else if (r.path) {
                int fd = open(r.path, r.flags | O_CLOEXEC, 0600);
                if (fd < 0 || dup3(fd, r.target, 0) < 0)
                    error = errno;
                if (fd >= 0 && fd != r.target)
                    close(fd);
            } else {
                close(r.target);
            }
        }
        if (error == 0) {
            execve(program.c_str(), argv, envp);
            error = errno;
        }
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n > 0) {
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(error));
    }
    return pid;
}

} // namespace

std::string binDir() {
    return BIN_DIR;
}

Process::Process(const std::string& path, const std::vector<std::string>& args, const ProcessOptions& options)
    : _start(std::chrono::steady_clock::now()), _timeout(options.timeout) {
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const std::string& unset : options.unsetEnv)
            drop = drop || unset == name;
        for (const std::string& set : options.env)
            drop = drop || set.substr(0, set.find('=')) == name;
        if (!drop)
            envStrings.push_back(entry);
    }
    for (const std::string& set : options.env)
        envStrings.push_back(set);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<Redirection> redirections = {
        {.target = 0, .source = -1, .path = "/dev/null", .flags = O_RDONLY}};
    if (options.standardOutput == ProcessOptions::kClosed)
        redirections.push_back({1});
    else
        redirections.push_back(
            {1, options.standardOutput == ProcessOptions::kPipe ? outPipe[1] : options.standardOutput});
    if (options.standardError == ProcessOptions::kClosed)
        redirections.push_back({2});
    else
        redirections.push_back(
            {2, options.standardError == ProcessOptions::kPipe ? errPipe[1] : options.standardError});
    try {
        _pid = spawnEndingWithUs(path, argv.data(), envp.data(), redirections);
    } catch (...) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        throw;
    }
    close(outPipe[1]);
    close(errPipe[1]);
    _outFd = outPipe[0];
    _errFd = errPipe[0];
    if (options.standardError != ProcessOptions::kPipe) {
        close(_errFd); // nothing comes through it
        _errFd = -1;
    }
}

Process::~Process() {
    if (!_done) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    if (_outFd >= 0)
        close(_outFd);
    if (_errFd >= 0)
        close(_errFd);
}

void Process::signal(int sig) {
    kill(_pid, sig);
}

void Process::pump(int timeoutMs) {
    pollfd fds[2] = {{_outFd, POLLIN, 0}, {_errFd, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0)
        return;
    for (pollfd& fd : fds) {
        if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[65536];
        ssize_t n = read(fd.fd, buffer, sizeof buffer);
        std::string& sink = fd.fd == _outFd ? _result.out : _result.err;
        if (n > 0) {
            sink.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            close(fd.fd);
            (fd.fd == _outFd ? _outFd : _errFd) = -1;
        }
    }
}

const std::string& Process::errSoFar() {
    if (_errFd >= 0 || _outFd >= 0)
        pump(0);
    return _result.err;
}

bool Process::waitForErr(const std::string& text, std::chrono::milliseconds guard) {
    auto spent = since(std::chrono::steady_clock::now());
    return eventuallyWaiting([&] { return _result.err.find(text) != std::string::npos; }, [&] { pump(50); },
                             [&] {
                                 // Once both pipes have closed, nothing more will be written.
                                 return _outFd < 0 && _errFd < 0 ? std::nullopt : spent();
                             },
                             guard);
}

ProcessResult Process::wait() {
    if (_done)
        return _result;
    // Until both pipes close (the process and whatever it started that holds them have ended), then
    // until it can be reaped; its guard counts from its start.
    const auto spent = since(_start);
    int status = 0;
    rusage usage = {};
    auto reaped = [&] { return wait4(_pid, &status, WNOHANG, &usage) == _pid; };
    auto nap = [] { usleep(200); };
    if (!eventuallyWaiting([&] { return _outFd < 0 && _errFd < 0; }, [&] { pump(50); }, spent, _timeout) ||
        !eventuallyWaiting(reaped, nap, spent, _timeout)) {
        _result.timedOut = true;
        kill(_pid, SIGKILL);
        wait4(_pid, &status, 0, &usage);
    }
    _done = true;
    _result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
    _result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    _result.maxRssKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        _result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        _result.signal = WTERMSIG(status);
    while (_outFd >= 0 || _errFd >= 0)
        pump(100);
    return _result;
}

ProcessResult run(const std::string& path, const std::vector<std::string>& args,
                  const ProcessOptions& options) {
    Process process(path, args, options);
    return process.wait();
}

// What the program of the test that runs now is labelled (see tests/CMakeLists.txt): "nodisplay" when its
// tests start no server, "display" when they do; empty when it is run by hand.
std::string testLabel() {
    const char* label = std::getenv("BRENVIX_TEST_LABEL");
    return label ? label : "";
}

int spawnServer(const char* program, char* const argv[], char* const envp[], const char* outputPath) {
    if (testLabel() == "nodisplay") {
        std::string command;
        for (int i = 0; argv[i] && i < 6; ++i)
            command += (i ? " " : "") + std::string(argv[i]);
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        throw std::runtime_error(
            "Test labels: " + (test ? std::string(test->test_suite_name()) + "." + test->name() : "a test") +
            " starts a server (" + command +
            "), but its program is labelled nodisplay, for tests that start none: it "
            "belongs in a program labelled display (tests/CMakeLists.txt)");
    }
    const char* output = outputPath ? outputPath : "/dev/null";
    return spawnEndingWithUs(program, argv, envp ? envp : environ,
                             {{1, -1, output, O_WRONLY | O_CREAT | O_APPEND}, {2, 1}});
}

Command asUser(unsigned id, const std::vector<std::string>& command) {
    // Whether the system's setpriv takes --pdeathsig: asked of it, once.
    static const bool keepsDeathSignal =
        run("/usr/bin/setpriv", {"--pdeathsig", "keep", "true"}).exitCode == 0;
    Command asked{"/usr/bin/setpriv",
                  {"--reuid=" + std::to_string(id), "--regid=" + std::to_string(id), "--clear-groups"}};
    if (keepsDeathSignal) {
        asked.args.push_back("--pdeathsig");
        asked.args.push_back("keep");
    }
    asked.args.insert(asked.args.end(), command.begin(), command.end());
    return asked;
}

int spawnServer(std::vector<std::string> argv, std::vector<std::string> env, const char* outputPath) {
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> result;
        for (std::string& s : strings)
            result.push_back(s.data());
        result.push_back(nullptr);
        return result;
    };
    std::vector<char*> arguments = pointers(argv);
    std::vector<char*> environment = pointers(env);
    return spawnServer(argv.at(0).c_str(), arguments.data(), env.empty() ? nullptr : environment.data(),
                       outputPath);
}

int spawnSessionBus(const std::string& directory, std::string& address) {
    address = "unix:path=" + directory + "/bus";
    return spawnServer({"dbus-daemon", "--session", "--nofork", "--address=" + address});
}

namespace {

// The time the main thread of `pid` has waited for a CPU; nullopt once the process has ended (a zombie
// not reaped yet counts as ended).
std::optional<std::chrono::nanoseconds> waitedForACpu(int pid) {
    std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream stat(proc + "/stat");
    std::string line;
    std::getline(stat, line);
    std::size_t nameEnd = line.rfind(')'); // the state follows the name, which may hold anything
    char state = nameEnd != std::string::npos && nameEnd + 2 < line.size() ? line[nameEnd + 2] : 'Z';
    long long onCpu = 0, waiting = 0;
    std::ifstream schedstat(proc + "/schedstat");
    if (state == 'Z' || state == 'X' || !(schedstat >> onCpu >> waiting))
        return std::nullopt;
    return std::chrono::nanoseconds(waiting);
}

} // namespace

bool startedWithin(int pid, const std::function<bool()>& done) {
    auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::nanoseconds> waitedAtStart = waitedForACpu(pid);
    return eventuallyCounting(done, [&]() -> std::optional<std::chrono::nanoseconds> {
        std::optional<std::chrono::nanoseconds> waited = waitedForACpu(pid);
        if (!waitedAtStart || !waited)
            return std::nullopt;
        return std::chrono::steady_clock::now() - start - (*waited - *waitedAtStart);
    });
}

bool listensOn(const std::string& path) {
    // The kernel's table of Unix sockets: a listening one has the accept flag (0x10000) set. Read rather
    // than connected to, since a connection is a client to the server (Weston's X11 backend goes wrong
    // when one comes and goes before its shell).
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode, socketPath;
        fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> socketPath;
        if (socketPath == path && (std::stoul(flags, nullptr, 16) & 0x10000))
            return true;
    }
    return false;
}

void killServer(int& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

bool sleepsWithoutDeadline(int pid) {
    // The system call the thread is in and its arguments: poll(fds, count, timeout) waits for ever with a
    // timeout of -1, ppoll(fds, count, timeout, mask) with no timeout at all.
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fds, count, timeout;
    if (!(syscall >> number >> fds >> count >> timeout))
        return false;
#ifdef SYS_poll
    if (number == SYS_poll)
        return timeout == "0xffffffffffffffff" || timeout == "0xffffffff";
#endif
    return number == SYS_ppoll && timeout == "0x0";
}

double processCpuSeconds(int pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file)
        return 0;
    char buffer[1024] = {};
    std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[n] = 0;
    const char* after = std::strrchr(buffer, ')');
    if (!after)
        return 0;
    unsigned long user = 0;
    unsigned long system = 0;
    // Fields after the command: state(3) ... utime(14) stime(15).
    std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system);
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool catchesSignal(int pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

} // namespace testing_support
