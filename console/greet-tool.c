/* greet-tool: writes one line to standard output. A line that cannot be written (a full disk, standard
 * output closed) is a failure: it says why on standard error and exits with status 1, as the shell's own
 * tools do. */

#include <errno.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    puts("Hello, World!");
    /* Standard output may be buffered: the line is written, or fails, here. */
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "greet-tool: write error: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
