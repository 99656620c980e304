// Must not compile: Platform.h: No such file or directory
// The platform's own headers are not on a program's include path.
#include <Platform.h>
