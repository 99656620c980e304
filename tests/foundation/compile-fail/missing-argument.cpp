// Must not compile: too few arguments for the format
#include <Foundation/Foundation.h>

void probe() {
    NSLog("%d %d", 1);
}
