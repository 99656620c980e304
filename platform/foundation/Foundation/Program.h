#pragma once
// The running program: its executable, its name and its standard streams.

#include <string>

namespace ns {

// The executable file that is running, every link followed (/proc/self/exe); empty when the system
// cannot say.
const std::string& executablePath();

// The program's name, found one way for everything that shows it (the log, the window system's class
// and application id, where its resources are): the file name of executablePath(). Started through a
// link of another name, the program keeps its own. Where the system cannot say, the name it was
// started by.
const std::string& programName();

// Gives each of the standard streams (descriptors 0, 1 and 2) that the program was started without
// /dev/null, so that no descriptor the program opens later (a window system's socket, a file it
// reads) takes its number, and writes meant for the stream cannot reach it. The first call decides;
// call it before opening anything.
void guardStandardStreams();

// Whether standard stream `fd` (0, 1 or 2) was closed when guardStandardStreams() first ran.
bool standardStreamWasClosed(int fd);

} // namespace ns
