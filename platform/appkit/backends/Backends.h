#pragma once
// What a backend sees of the platform: the window system and context provider interfaces it implements,
// the settings it connects with, and what its windows report (WindowInput, in WindowInput.h). Nothing
// of the application or of the run's policies.
//
// The table in Platform.cpp puts each backend's two parts together. Each connect function gives nullptr,
// with a log line saying why, when its window system cannot be had.

#include "ContextProvider.h"
#include "Settings.h"
#include "WindowSystem.h"

#include <memory>

namespace appkit {

std::unique_ptr<WindowSystem> connectOffscreen(const Settings& settings);
// EGL on Mesa's surfaceless platform, pbuffers as drawables.
std::unique_ptr<ContextProvider> createOffscreenContexts(WindowSystem& offscreen);
std::unique_ptr<WindowSystem> connectX11(const Settings& settings);
// GLX, for the windows of an X11 window system.
std::unique_ptr<ContextProvider> createGlxContexts(WindowSystem& x11);
std::unique_ptr<WindowSystem> connectWayland(const Settings& settings);
// EGL on the Wayland platform, for the windows of a Wayland window system.
std::unique_ptr<ContextProvider> createWaylandContexts(WindowSystem& wayland);

} // namespace appkit
