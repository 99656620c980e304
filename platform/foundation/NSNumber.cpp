/*
 * Boxes a 32-bit integer in an autoreleased object and prints it in decimal.
 */
#include "Foundation/NSNumber.h"
#include "Foundation/NSString.h"

NSNumber* NSNumber::numberWithInt(int32_t value) {
    NSNumber* number = alloc()->init();
    number->_value = value;
    return autorelease(number);
}

NSString* NSNumber::description() {
    return NSString::stringWithFormat("%d", _value);
}
