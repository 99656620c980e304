#pragma once
// Everything a program needs of the application kit.

#include "NSApplication.h"
#include "NSGeometry.h"
#include "NSOpenGL.h"
#include "NSView.h"
#include "NSWindow.h"
#include "OpenGL.h"

#include <Foundation/Foundation.h>
