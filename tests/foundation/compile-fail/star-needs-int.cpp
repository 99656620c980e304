// Must not compile: a star width or precision needs an int argument
#include <Foundation/Foundation.h>

void probe() {
    NSLog("%*d", 1.5, 2);
}
