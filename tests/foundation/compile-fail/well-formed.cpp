// Must compile.
#include <Foundation/Foundation.h>

// Gives NSLog exactly the arguments its format takes.
void probe() {
    // The star takes 2, "%%" none.
    NSLog("%s %d %ld %@ %p %.*f %%", "a", 1, 2L, NSNumber::numberWithInt(1), (void*)0, 2, 1.5);
}
