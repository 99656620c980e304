#pragma once
// The application kit in this process, for one test: the backend it uses, the server that backend needs,
// an autorelease pool and the shared application; at the end the pool is drained and the platform ended
// before its server stops, so that the next test starts both anew. Tests and benchmarks only.

#include <gtest/gtest.h>

#include <memory>

class NSAutoreleasePool;

namespace testing_support {

class InProcessApplication {
public:
    // `backend` ("x11", "wayland", "offscreen") becomes APPKIT_BACKEND; nullptr leaves the environment's
    // choice. `server` (an Xvfb, a Weston, ...; none for offscreen, or where the test keeps its own) is
    // already up, and is let go once the platform has ended.
    explicit InProcessApplication(const char* backend, std::shared_ptr<void> server = nullptr);
    ~InProcessApplication();
    InProcessApplication(const InProcessApplication&) = delete;
    InProcessApplication& operator=(const InProcessApplication&) = delete;

private:
    std::shared_ptr<void> _server;
    NSAutoreleasePool* _pool = nullptr;
};

// The same as a fixture, for tests whose windows live as long as the test: start() in SetUp, or in the
// test where its server's arguments are its own. What the test made goes in its TearDown; the application
// ends after that.
class InProcessTest : public ::testing::Test {
protected:
    // Starts the application on `backend` with `server`, and the platform with it: a fatal failure when
    // the window system in use is another.
    void start(const char* backend, std::shared_ptr<void> server = nullptr);

private:
    std::unique_ptr<InProcessApplication> _application;
};

} // namespace testing_support
