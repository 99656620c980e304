#pragma once
// The two options a terminal user tries first, answered for every windowed program as GNU programs answer
// them: --help prints a short usage (what the program is, the settings it reads from the environment,
// where its manual page is) and --version its version, both on standard output, and the program ends
// with status 0 before it opens anything (see ExitStatus.h). Every other argument is the program's, and
// left alone.

#include <optional>

namespace appkit {

// Answers --help or --version if the program was started with one of them (the first of them counts):
// the status the process ends with then, 0, or 1 when the answer could not be written (a line on
// standard error said why). Nothing when neither was given.
std::optional<int> answerStandardOptions();

} // namespace appkit
