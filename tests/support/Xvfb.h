#pragma once
// A private X server for one test: Xvfb on a free display, stopped when the object goes. Sets DISPLAY
// for this process (and the children it starts) while it lives.

#include <string>
#include <vector>

namespace testing_support {

class Xvfb {
public:
    // `extraArguments` go to the server as they are (say, "-auth" and a file).
    explicit Xvfb(const std::string& screen = "1280x1024x24",
                  const std::vector<std::string>& extraArguments = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return _display; }
    int pid() const { return _pid; }
    // Kills the server now, as a crash would.
    void kill();

private:
    int _pid = -1;
    std::string _display;
};

} // namespace testing_support
