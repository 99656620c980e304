#pragma once
// A number object holding a signed 32-bit integer.

#include "NSObject.h"

#include <cstdint>

class NSNumber : public NSObject {
    NS_OBJECT(NSNumber, NSObject)

public:
    // An autoreleased number holding `value`.
    static NSNumber* numberWithInt(int32_t value);

    int32_t intValue() const { return _value; }

    // The decimal text of the value.
    NSString* description() override;

private:
    int32_t _value;
};
