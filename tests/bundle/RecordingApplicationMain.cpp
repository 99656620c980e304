// Stands in for the platform's NSApplicationMain under bundle-app's own main: writes the arguments it
// got, one a line, and returns the status named by STAND_IN_STATUS.

#include <AppKit/NSApplication.h>

#include <cstdio>
#include <cstdlib>

int NSApplicationMain(int argc, char** argv) {
    std::printf("argc=%d\n", argc);
    for (int i = 0; i < argc; ++i)
        std::printf("[%s]\n", argv[i]);
    const char* status = std::getenv("STAND_IN_STATUS");
    return status ? std::atoi(status) : 0;
}
