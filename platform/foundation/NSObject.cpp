/*
 * Counts references and destroys an object as soon as its count reaches zero.
 */
#include "Foundation/NSObject.h"
#include "Foundation/NSAutoreleasePool.h"
#include "Foundation/NSString.h"

void NSObject::retainReference() {
    ++_retainCount;
}

void NSObject::releaseReference() {
    if (--_retainCount == 0)
        dealloc();
}

void NSObject::autoreleaseReference() {
    NSAutoreleasePool::addObject(this);
}

NSString* NSObject::description() {
    return NSString::stringWithFormat("<%s: %p>", className(), static_cast<const void*>(this));
}

void NSObject::dealloc() {
    // free() runs no destructor, so it has to be called by hand first.
    this->~NSObject();
    std::free(this);
}
