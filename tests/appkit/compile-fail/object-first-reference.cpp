// Must not compile: is private within this context
// Only the object model takes an object's first reference.
#include <Foundation/Foundation.h>

void pretend(NSObject* object) {
    object->adoptFirstReference();
}
