// describe-tool: logs one MyObject, whose description wraps its base class's.

#include <Foundation/Foundation.h>

class MyObject : public NSObject {
    NS_OBJECT(MyObject, NSObject)

public:
    NSString* description() override;
};

NSString* MyObject::description() {
    NSString* superDescription = NSObject::description();
    return NSString::stringWithFormat("MyObject {super = %@}", superDescription);
}

int main(int, char**) {
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    MyObject* object = MyObject::alloc()->init();
    NSLog("%@", object);
    release(object);
    pool->drain();
    return 0;
}
