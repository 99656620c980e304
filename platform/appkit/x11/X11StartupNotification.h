#pragma once
// Startup notification: the id a launcher handed the program, named by the first window that asks, which
// says through the root window once it is shown that the program has started.

#include "X11Atoms.h"

#include <string>
#include <utility>

namespace appkit {

class X11StartupNotification {
public:
    // `id`: the launcher's, or empty.
    X11StartupNotification(Display* display, const Atoms& atoms, std::string id)
        : _dpy(display), _atoms(atoms), _id(std::move(id)) {}

    // The id, for the first window that asks (empty after that, or with none).
    std::string take() { return std::exchange(_id, {}); }
    // Tells the launcher, through the root window `root`, that the startup `id` is over; sent from `window`.
    void end(::Window root, ::Window window, const std::string& id);

private:
    Display* _dpy;
    const Atoms& _atoms;
    std::string _id;
};

} // namespace appkit
