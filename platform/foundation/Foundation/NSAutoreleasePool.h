#pragma once
// Autorelease pools form a stack per thread. Draining a pool (or releasing it) releases every object
// autoreleased since it was created, including into pools nested inside it and not yet drained.
// Autoreleasing while no pool is in place logs one line and leaks the object.

#include "NSObject.h"

#include <cstddef>

namespace ns {
struct PoolStack;
}

class NSAutoreleasePool : public NSObject {
    NS_OBJECT_BASE(NSAutoreleasePool, NSObject)

public:
    NSAutoreleasePool* init();
    void drain() { releaseReference(); }

    static void addObject(NSObject* object);

protected:
    void dealloc() override;

private:
    friend struct ns::PoolStack; // a pool drained along with an outer one goes with it

    void forgetDrained();

    std::size_t _depth; // 1 + the number of pools below this one on the thread's stack
};

namespace ns {

// A pool for one scope of platform code (a run-loop callout, say). Unlike NSAutoreleasePool it
// allocates nothing once the thread's pool storage has grown to its working size.
class AutoreleasePoolScope {
public:
    AutoreleasePoolScope();
    ~AutoreleasePoolScope();
    AutoreleasePoolScope(const AutoreleasePoolScope&) = delete;
    AutoreleasePoolScope& operator=(const AutoreleasePoolScope&) = delete;

private:
    std::size_t _depth;
};

// How many pools are in place on this thread.
std::size_t autoreleasePoolDepth();

} // namespace ns
