#pragma once
// Everything a program needs of the foundation layer.

#include "NSAutoreleasePool.h"
#include "NSLog.h"
#include "NSNumber.h"
#include "NSObject.h"
#include "NSString.h"
#include "NSTimer.h"
