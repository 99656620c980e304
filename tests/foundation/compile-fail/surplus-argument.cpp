// Must not compile: more arguments than the format uses
#include <Foundation/Foundation.h>

void probe() {
    NSLog("%d", 1, 2);
}
