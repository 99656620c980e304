#include "Foundation/Program.h"

#include <climits>
#include <unistd.h>

extern char* program_invocation_short_name; // glibc

namespace ns {

const std::string& executablePath() {
    static const std::string path = [] {
        char executable[PATH_MAX] = {};
        ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
        return length > 0 ? std::string(executable, static_cast<std::size_t>(length)) : std::string();
    }();
    return path;
}

const std::string& programName() {
    static const std::string name = [] {
        const std::string& path = executablePath();
        return path.empty() ? std::string(program_invocation_short_name) : path.substr(path.rfind('/') + 1);
    }();
    return name;
}

} // namespace ns
