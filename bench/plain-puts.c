/* The baseline for start-up benchmarks: a C program that writes one line with puts. */

#include <stdio.h>

int main(void) {
    puts("Hello, World!");
    return 0;
}
