#include "InProcess.h"

#include "PlatformTesting.h"

#include <AppKit/AppKit.h>

#include <cstdlib>

namespace testing_support {

InProcessApplication::InProcessApplication(const char* backend, std::shared_ptr<void> server)
    : _server(std::move(server)) {
    if (backend)
        setenv("APPKIT_BACKEND", backend, 1);
    _pool = NSAutoreleasePool::alloc()->init();
    NSApplication::sharedApplication();
}

InProcessApplication::~InProcessApplication() {
    _pool->drain();
    appkit::testing::endPlatform(); // before its server goes
    _server.reset();
}

void InProcessTest::start(const char* backend, std::shared_ptr<void> server) {
    _application = std::make_unique<InProcessApplication>(backend, std::move(server));
    ASSERT_STREQ(appkit::testing::windowSystemName(), backend);
}

} // namespace testing_support
