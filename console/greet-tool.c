/* greet-tool: writes one line to standard output. */

#include <stdio.h>

int main(void) {
    puts("Hello, World!");
    return 0;
}
