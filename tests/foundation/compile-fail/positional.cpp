// Must not compile: positional arguments are not supported
#include <Foundation/Foundation.h>

void probe() {
    NSLog("%1$d", 1);
}
