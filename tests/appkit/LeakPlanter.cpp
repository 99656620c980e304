// A program for the leak check's own test: it starts the X11 platform on the display DISPLAY names (which
// makes the GLX context provider, whose first GLX call has Mesa set up its data for the display), then,
// told "ended", ends the platform, closing the display; told "dropped", drops it unended, as a leak of
// ours would: the platform, the provider made right beside that call, and the connection are never freed.

#include <Platform.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "ended") != 0 && std::strcmp(argv[1], "dropped") != 0)) {
        std::fprintf(stderr, "usage: leak_planter ended|dropped\n");
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    appkit::Settings settings;
    settings.backendName = "x11";
    settings.x11Display = display ? display : "";
    std::unique_ptr<appkit::Platform> started = appkit::startPlatform(settings);
    if (!started)
        return 3;
    if (std::strcmp(argv[1], "dropped") == 0)
        started.release(); // never freed: the leak the check must report
    return 0;
}
