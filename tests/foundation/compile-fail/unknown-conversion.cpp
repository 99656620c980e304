// Must not compile: unknown conversion
#include <Foundation/Foundation.h>

void probe() {
    NSLog("%k", 1);
}
