#pragma once
// The running program: its executable and its name.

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

} // namespace ns
