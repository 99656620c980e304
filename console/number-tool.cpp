// number-tool: logs one greeting with a number object holding 42.

#include <Foundation/Foundation.h>

int main(int, char**) {
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    NSNumber* number = NSNumber::numberWithInt(42);
    NSLog("Hello, Objc! %@", number);
    pool->drain();
    return 0;
}
