// The object model: ownership, dealloc order, zero-filled allocation, run-time class names, nil messaging.

#include "LogCapture.h"

#include <Foundation/Foundation.h>
#include <Foundation/Ref.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> gTeardowns;

class Base : public NSObject {
    NS_OBJECT(Base, NSObject)

public:
    int value() const { return _value; }
    int _value;
    double _real;
    void* _pointer;

protected:
    void dealloc() override {
        gTeardowns.push_back("Base");
        Super::dealloc();
    }
};

class Derived : public Base {
    NS_OBJECT(Derived, Base)

public:
    NSString* description() override {
        return NSString::stringWithFormat("Derived {super = %@}", Base::description());
    }

protected:
    void dealloc() override {
        gTeardowns.push_back("Derived");
        Super::dealloc();
    }
};

TEST(NSObject, AllocYieldsZeroFilledObjectOwnedByCaller) {
    Base* object = Base::alloc()->init();
    EXPECT_EQ(object->retainCount(), 1u);
    EXPECT_EQ(object->_value, 0);
    EXPECT_EQ(object->_real, 0.0);
    EXPECT_EQ(object->_pointer, nullptr);
    release(object);
}

TEST(NSObject, DeallocRunsOnceWhenTheLastReferenceGoesSubclassFirst) {
    gTeardowns.clear();
    Derived* object = Derived::alloc()->init();
    retain(object);
    release(object);
    EXPECT_TRUE(gTeardowns.empty());
    release(object);
    EXPECT_EQ(gTeardowns, (std::vector<std::string>{"Derived", "Base"}));
}

TEST(NSObject, DescriptionNamesTheMostDerivedClassAndAddress) {
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    Derived* object = Derived::alloc()->init();
    char expected[64];
    std::snprintf(expected, sizeof expected, "<Derived: %p>", static_cast<void*>(object));
    EXPECT_STREQ(object->NSObject::description()->UTF8String(), expected);
    // An override that calls the base's version wraps it exactly once.
    EXPECT_EQ(std::string(object->description()->UTF8String()),
              std::string("Derived {super = ") + expected + "}");
    release(object);
    pool->drain();
}

TEST(NSObject, MessagesToNilDoNothingAndYieldZero) {
    Base* nothing = nil;
    EXPECT_EQ(retain(nothing), nil);
    release(nothing);
    EXPECT_EQ(autorelease(nothing), nil);
    EXPECT_EQ(send(nothing, &Base::value), 0);
    EXPECT_EQ(send(nothing, &NSObject::description), nil);
    NSTimer* timer = nil;
    send(timer, &NSTimer::invalidate);
}

TEST(NSObject, RefOwnsAndReleasesItsReference) {
    gTeardowns.clear();
    Base* object = Base::alloc()->init();
    {
        ns::Ref<Base> adopted = ns::Ref<Base>::adopt(object);
        ns::Ref<Base> copy = adopted;
        EXPECT_EQ(object->retainCount(), 2u);
        ns::Ref<Base> moved = std::move(copy);
        EXPECT_EQ(object->retainCount(), 2u);
        moved = nullptr;
        EXPECT_EQ(object->retainCount(), 1u);
    }
    EXPECT_EQ(gTeardowns, std::vector<std::string>{"Base"});
}

TEST(NSObject, NumberAndStringObjects) {
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    struct Case {
        int32_t value;
        const char* text;
    };
    for (Case c : {Case{42, "42"}, Case{-7, "-7"}, Case{0, "0"}, Case{INT32_MIN, "-2147483648"},
                   Case{INT32_MAX, "2147483647"}}) {
        NSNumber* number = NSNumber::numberWithInt(c.value);
        EXPECT_EQ(number->intValue(), c.value);
        EXPECT_STREQ(number->description()->UTF8String(), c.text);
    }
    NSString* text = NSString::stringWithUTF8String("héllo");
    EXPECT_EQ(text->length(), 6u);
    EXPECT_EQ(text->description(), text);
    EXPECT_EQ(NSString::stringWithUTF8String(nullptr), nil);
    pool->drain();
}

} // namespace
