// Whole-process start-to-exit time of the console samples against a plain C program that calls puts.
// Runs alternate between the programs; prints the median of each and its ratio to the baseline.
//   build/bench/console_startup [runs] [directory]
// `directory` holds the samples to time (an installed copy, say); the build tree's by default.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

double runOnce(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    int status;
    waitpid(pid, &status, 0);
    auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", path.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 400;
    const std::string bin = BIN_DIR;
    const std::string samples = argc > 2 ? argv[2] : bin;
    const std::vector<std::string> programs = {bin + "/plain-puts", samples + "/greet-tool",
                                               samples + "/describe-tool", samples + "/number-tool"};
    std::vector<std::vector<double>> times(programs.size());
    for (const std::string& program : programs) // warm the page cache
        runOnce(program);
    for (int i = 0; i < runs; ++i)
        for (std::size_t p = 0; p < programs.size(); ++p)
            times[p].push_back(runOnce(programs[p]));
    double baseline = median(times[0]);
    std::printf("start-to-exit, median of %d runs each (ms)\n", runs);
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::string name = programs[p].substr(programs[p].rfind('/') + 1);
        std::printf("  %-14s %7.3f ms  %5.2fx plain-puts\n", name.c_str(), median(times[p]),
                    median(times[p]) / baseline);
    }
    return 0;
}
