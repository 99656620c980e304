// NSApplicationMain: runs an application described by its bundle (see Bundle.h for the file).

#include "Bundle.h"
#include "Resources.h"

#include <AppKit/AppKit.h>
#include <Foundation/Program.h>

#include <optional>
#include <string>

namespace {

using appkit::Bundle;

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
    // The process's start: --help and --version end it here, before the bundle is read.
    NSApplication* application = NSApplication::sharedApplication();
    std::string path = appkit::sharedResource(ns::programName() + "/bundle.ini");
    std::optional<Bundle> bundle = appkit::loadBundle(path);
    if (!bundle) {
        release(pool);
        return 1;
    }
    BundleDelegate* delegate = BundleDelegate::alloc()->init();
    delegate->setBundle(*bundle);
    application->setDelegate(delegate);
    application->activateIgnoringOtherApps(YES);
    // The run's start (no backend, a snapshot that cannot be written: it ends there) and the run.
    application->run();
    application->setDelegate(nullptr);
    release(delegate);
    release(pool);
    // The bundle's status. A run that failed (the log said why) makes the process's 1 at exit, once this
    // teardown has run (ExitStatus.h).
    return 0;
}
