#include "Foundation/NSAutoreleasePool.h"
#include "Foundation/NSLog.h"

#include <vector>

namespace ns {

// One thread's pools: every autoreleased object in order, and for each pool in place the index in
// `objects` where its own objects begin and the pool object that stands for it, if any.
struct PoolStack {
    struct Pool {
        std::size_t begin;
        NSAutoreleasePool* owner;
    };
    std::vector<NSObject*> objects;
    std::vector<Pool> pools;

    std::size_t push(NSAutoreleasePool* owner) {
        pools.push_back({objects.size(), owner});
        return pools.size();
    }

    // Pops the pool at `depth` (1-based) and every pool above it, releasing their objects newest first.
    // An object's dealloc may autorelease more objects; they land in the pool being drained and go too.
    // It may also push and drain pools of its own, so no reference into `pools` is held across a
    // release: the vector may grow and move. Pool objects left undrained above `depth` go with their
    // pools.
    void popTo(std::size_t depth) {
        while (depth > 0 && pools.size() >= depth) {
            while (objects.size() > pools.back().begin) {
                NSObject* object = objects.back();
                objects.pop_back();
                object->releaseReference();
            }
            NSAutoreleasePool* owner = pools.back().owner;
            bool drained = pools.size() == depth;
            pools.pop_back();
            if (owner && !drained)
                owner->forgetDrained();
        }
    }
};

namespace {

PoolStack& currentStack() {
    thread_local PoolStack stack;
    return stack;
}

} // namespace

} // namespace ns

using ns::currentStack;

NSAutoreleasePool* NSAutoreleasePool::init() {
    _depth = currentStack().push(this);
    return this;
}

void NSAutoreleasePool::dealloc() {
    currentStack().popTo(_depth);
    Super::dealloc();
}

void NSAutoreleasePool::forgetDrained() {
    _depth = 0;
    releaseReference();
}

void NSAutoreleasePool::addObject(NSObject* object) {
    ns::PoolStack& stack = currentStack();
    if (stack.pools.empty()) {
        NSLog("autorelease: no autorelease pool in place; %s at %p leaks", object->className(),
              static_cast<void*>(object));
        return;
    }
    stack.objects.push_back(object);
}

namespace ns {

AutoreleasePoolScope::AutoreleasePoolScope() : _depth(currentStack().push(nullptr)) {}

AutoreleasePoolScope::~AutoreleasePoolScope() {
    currentStack().popTo(_depth);
}

std::size_t autoreleasePoolDepth() {
    return currentStack().pools.size();
}

} // namespace ns
