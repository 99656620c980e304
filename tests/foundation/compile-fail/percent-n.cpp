// Must not compile: '%n' is not supported
#include <Foundation/Foundation.h>

void probe() {
    int n;
    NSLog("%n", &n);
}
