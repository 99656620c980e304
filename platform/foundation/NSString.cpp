/*
 * Wraps text in string objects; the two factories return them autoreleased.
 */
#include "Foundation/NSString.h"

NSString* NSString::initWithUTF8String(const char* text) {
    if (!text) {
        // The caller gets only nil, so the reference from alloc() is given up here.
        releaseReference();
        return nil;
    }
    _text = text;
    return this;
}

NSString* NSString::stringWithUTF8String(const char* text) {
    return autorelease(alloc()->initWithUTF8String(text));
}

NSString* NSString::stringWithText(std::string text) {
    NSString* string = alloc()->init();
    string->_text = std::move(text);
    return autorelease(string);
}
