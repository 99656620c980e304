// Must not compile: an argument's type does not fit its conversion
#include <Foundation/Foundation.h>

void probe() {
    NSLog("%d", 1L);
}
