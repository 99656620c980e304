// NSApplicationMain: runs an application described by its bundle, a small text file found next to the
// executable: <directory of the executable>/../share/<program name>/bundle.ini. Its lines are
// "key = value"; a "#" at the start of a line or after white space starts a comment, and anywhere else
// it is part of the value ("title = C# sample"). Keys:
//   title        the main window's title (UTF-8)                          required
//   width        the content width in points, 1 to 16384                   required
//   height       the content height in points, 1 to 16384                  required
//   x, y         the content origin, bottom-left based (default 100, 100)
//   style        words from: titled closable miniaturizable resizable      (default: all four)
//   quit-when-last-window-closes   yes | no                                (default: yes)

#include "Resources.h"

#include <AppKit/AppKit.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

struct Bundle {
    std::string title;
    NSRect contentRect = NSMakeRect(100, 100, 0, 0);
    unsigned styleMask = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                         NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable;
    bool quitWhenLastWindowCloses = true;
};

std::string trim(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return "";
    std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// The line without its comment: from a "#" that starts the line or follows white space.
std::string withoutComment(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
            return line.substr(0, i);
    }
    return line;
}

std::optional<long> parseNumber(const std::string& text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

// Reads the bundle; on a problem logs what and where, and returns nothing.
std::optional<Bundle> loadBundle(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        NSLog("NSApplicationMain: cannot open the application bundle %s: %s", path.c_str(),
              std::strerror(errno));
        return std::nullopt;
    }
    Bundle bundle;
    bool haveTitle = false;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        auto fail = [&](const std::string& what) {
            NSLog("NSApplicationMain: %s:%d: %s", path.c_str(), number, what.c_str());
            return std::nullopt;
        };
        std::string content = trim(withoutComment(line));
        if (content.empty())
            continue;
        std::size_t equals = content.find('=');
        if (equals == std::string::npos)
            return fail("expected \"key = value\"");
        std::string key = trim(content.substr(0, equals));
        std::string value = trim(content.substr(equals + 1));
        if (key == "title") {
            bundle.title = value;
            haveTitle = true;
        } else if (key == "width" || key == "height") {
            std::optional<long> size = parseNumber(value, 1, 16384);
            if (!size)
                return fail(key + " must be a whole number from 1 to 16384");
            (key == "width" ? bundle.contentRect.size.width : bundle.contentRect.size.height) =
                static_cast<float>(*size);
        } else if (key == "x" || key == "y") {
            std::optional<long> coordinate = parseNumber(value, -16384, 16384);
            if (!coordinate)
                return fail(key + " must be a whole number from -16384 to 16384");
            (key == "x" ? bundle.contentRect.origin.x : bundle.contentRect.origin.y) =
                static_cast<float>(*coordinate);
        } else if (key == "style") {
            bundle.styleMask = 0;
            std::istringstream words(value);
            std::string word;
            while (words >> word) {
                if (word == "titled")
                    bundle.styleMask |= NSWindowStyleMaskTitled;
                else if (word == "closable")
                    bundle.styleMask |= NSWindowStyleMaskClosable;
                else if (word == "miniaturizable")
                    bundle.styleMask |= NSWindowStyleMaskMiniaturizable;
                else if (word == "resizable")
                    bundle.styleMask |= NSWindowStyleMaskResizable;
                else
                    return fail("unknown style \"" + word + "\"");
            }
        } else if (key == "quit-when-last-window-closes") {
            if (value != "yes" && value != "no")
                return fail("quit-when-last-window-closes must be yes or no");
            bundle.quitWhenLastWindowCloses = value == "yes";
        } else {
            return fail("unknown key \"" + key + "\"");
        }
    }
    if (!haveTitle || bundle.contentRect.size.width == 0 || bundle.contentRect.size.height == 0) {
        NSLog("NSApplicationMain: %s: title, width and height are required", path.c_str());
        return std::nullopt;
    }
    return bundle;
}

// Opens the bundle's main window and answers the application's questions from the bundle.
class BundleDelegate : public NSObject, public NSApplicationDelegate {
    NS_OBJECT(BundleDelegate, NSObject)

public:
    void setBundle(const Bundle& bundle) { _bundle = bundle; }

    void applicationDidFinishLaunching(NSNotification*) override {
        _window = ns::Ref<NSWindow>::adopt(NSWindow::alloc()->initWithContentRect(
            _bundle.contentRect, _bundle.styleMask, NSBackingStoreBuffered, NO));
        _window->setTitle(NSString::stringWithUTF8String(_bundle.title.c_str()));
        NSView* content = NSView::alloc()->initWithFrame(_bundle.contentRect);
        _window->setContentView(content);
        release(content);
        _window->makeKeyAndOrderFront(nil);
    }

    BOOL applicationShouldTerminateAfterLastWindowClosed(NSApplication*) override {
        return _bundle.quitWhenLastWindowCloses;
    }

private:
    Bundle _bundle;
    ns::Ref<NSWindow> _window;
};

} // namespace

int NSApplicationMain(int, char**) {
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    NSApplication* application = NSApplication::sharedApplication();
    std::string path = appkit::sharedResource(appkit::programName() + "/bundle.ini");
    std::optional<Bundle> bundle = loadBundle(path);
    if (!bundle) {
        release(pool);
        return 1;
    }
    BundleDelegate* delegate = BundleDelegate::alloc()->init();
    delegate->setBundle(*bundle);
    application->setDelegate(delegate);
    application->activateIgnoringOtherApps(YES);
    application->run();
    application->setDelegate(nullptr);
    release(delegate);
    release(pool);
    return 0;
}
