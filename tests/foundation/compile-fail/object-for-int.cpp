// Must not compile: an argument's type does not fit its conversion
#include <Foundation/Foundation.h>

void probe() {
    NSLog("%d", NSNumber::numberWithInt(1));
}
