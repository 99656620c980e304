// Autorelease pools: what a drain releases, nesting, and autoreleasing with no pool.

#include "LogCapture.h"

#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

int gDeallocs = 0;

class Counted : public NSObject {
    NS_OBJECT(Counted, NSObject)

protected:
    void dealloc() override {
        ++gDeallocs;
        Super::dealloc();
    }
};

TEST(AutoreleasePool, DrainReleasesEveryObjectAutoreleasedIntoIt) {
    gDeallocs = 0;
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    Counted* kept = retain(autorelease(Counted::alloc()->init()));
    for (int i = 0; i < 3; ++i)
        autorelease(Counted::alloc()->init());
    EXPECT_EQ(gDeallocs, 0);
    pool->drain();
    EXPECT_EQ(gDeallocs, 3);
    EXPECT_EQ(kept->retainCount(), 1u);
    release(kept);
    EXPECT_EQ(gDeallocs, 4);
}

TEST(AutoreleasePool, NestedPoolDrainsOnlyItsOwnObjects) {
    gDeallocs = 0;
    NSAutoreleasePool* outer = NSAutoreleasePool::alloc()->init();
    autorelease(Counted::alloc()->init());
    NSAutoreleasePool* inner = NSAutoreleasePool::alloc()->init();
    autorelease(Counted::alloc()->init());
    autorelease(Counted::alloc()->init());
    release(inner); // release drains like drain
    EXPECT_EQ(gDeallocs, 2);
    EXPECT_EQ(ns::autoreleasePoolDepth(), 1u);
    outer->drain();
    EXPECT_EQ(gDeallocs, 3);
    EXPECT_EQ(ns::autoreleasePoolDepth(), 0u);
}

TEST(AutoreleasePool, DrainingAnOuterPoolDrainsPoolsLeftOpenInsideIt) {
    gDeallocs = 0;
    NSAutoreleasePool* outer = NSAutoreleasePool::alloc()->init();
    NSAutoreleasePool::alloc()->init(); // never drained by its creator
    autorelease(Counted::alloc()->init());
    outer->drain();
    EXPECT_EQ(gDeallocs, 1);
    EXPECT_EQ(ns::autoreleasePoolDepth(), 0u);
}

// Its dealloc autoreleases another object, as a dealloc that formats a description would.
class AutoreleasesInDealloc : public NSObject {
    NS_OBJECT(AutoreleasesInDealloc, NSObject)

protected:
    void dealloc() override {
        autorelease(Counted::alloc()->init());
        ++gDeallocs;
        Super::dealloc();
    }
};

TEST(AutoreleasePool, ObjectsAutoreleasedDuringADrainGoWithIt) {
    gDeallocs = 0;
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    autorelease(AutoreleasesInDealloc::alloc()->init());
    pool->drain();
    EXPECT_EQ(gDeallocs, 2);
    EXPECT_EQ(ns::autoreleasePoolDepth(), 0u);
}

TEST(AutoreleasePool, AutoreleaseWithNoPoolLogsOneLineAndLeaksTheObject) {
    gDeallocs = 0;
    ASSERT_EQ(ns::autoreleasePoolDepth(), 0u);
    testing_support::LogCapture log;
    Counted* object = Counted::alloc()->init();
    autorelease(object);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_NE(log.entries()[0].find("no autorelease pool"), std::string::npos);
    EXPECT_NE(log.entries()[0].find("Counted"), std::string::npos);
    EXPECT_EQ(object->retainCount(), 1u);
    EXPECT_EQ(gDeallocs, 0);
    release(object); // the test's own clean-up of the leaked reference
}

// Its dealloc works inside a pool of its own, many deep, as a dealloc that calls into code that makes
// pools would: the thread's pool storage grows while an outer pool is draining.
class DrainsPoolsInDealloc : public NSObject {
    NS_OBJECT(DrainsPoolsInDealloc, NSObject)

protected:
    void dealloc() override {
        std::vector<NSAutoreleasePool*> pools;
        for (int i = 0; i < 64; ++i) {
            pools.push_back(NSAutoreleasePool::alloc()->init());
            autorelease(Counted::alloc()->init());
        }
        pools.front()->drain(); // drains the 63 above it too
        ++gDeallocs;
        Super::dealloc();
    }
};

TEST(AutoreleasePool, ADeallocThatDrainsPoolsOfItsOwnDuringAnOuterDrainIsSafe) {
    gDeallocs = 0;
    // A fresh thread starts with empty pool storage, so the dealloc's pools make it grow.
    std::thread([] {
        NSAutoreleasePool* outer = NSAutoreleasePool::alloc()->init();
        autorelease(Counted::alloc()->init());
        autorelease(DrainsPoolsInDealloc::alloc()->init());
        autorelease(Counted::alloc()->init());
        outer->drain();
        EXPECT_EQ(ns::autoreleasePoolDepth(), 0u);
    }).join();
    EXPECT_EQ(gDeallocs, 1 + 64 + 2);
}

} // namespace
