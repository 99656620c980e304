#pragma once
// The object model.
//
// Ownership rules:
// - `T::alloc()` returns a zero-filled object holding one reference, owned by the caller. An `init...`
//   call keeps that reference; an initializer that fails releases the object and returns nil.
// - `retain` adds a reference and `release` drops one; the last `release` runs `dealloc()` exactly once.
// - `autorelease` hands one reference to the innermost autorelease pool of the calling thread; the pool
//   releases it when it drains. Objects returned by convenience constructors (`stringWithFormat`,
//   `numberWithInt`, `scheduledTimerWithTimeInterval`, ...) come autoreleased: retain them to keep them.
// - `dealloc()` tears down the subclass's own state and then calls `Super::dealloc()`; the root class's
//   version runs the C++ destructors and frees the memory. Nobody deletes an object directly.
// - Program code keeps explicit retain/release through the null-safe free functions `retain(p)`,
//   `release(p)`, `autorelease(p)` and `send(p, &Class::method, args...)`: each is a no-op yielding a
//   zero value when `p` is nil.
// - Inside the platform, a field that owns an object is an `ns::Ref<T>` (see Ref.h); a field that only
//   borrows one is a plain `T*`.

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

using BOOL = bool;
inline constexpr BOOL YES = true;
inline constexpr BOOL NO = false;
inline constexpr std::nullptr_t nil = nullptr;

class NSString;

namespace ns {

// Allocates a zero-filled T with one reference. Value-initialisation zero-fills every field that has
// no initializer of its own, since object classes declare no constructors.
template <class T>
T* allocate() {
    void* memory = std::calloc(1, sizeof(T));
    if (!memory)
        std::abort();
    T* object = ::new (memory) T();
    object->adoptFirstReference();
    return object;
}

} // namespace ns

class NSObject {
public:
    static NSObject* alloc() { return ns::allocate<NSObject>(); }
    NSObject* init() { return this; }

    // The reference operations behind the free functions retain(), release() and autorelease(), which
    // are the ones to call: they accept nil.
    void retainReference();
    void releaseReference();
    void autoreleaseReference();
    uint32_t retainCount() const { return _retainCount; }

    // "<ClassName: 0x...>", autoreleased.
    virtual NSString* description();
    // The most-derived class's name.
    virtual const char* className() const { return "NSObject"; }

    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;

protected:
    NSObject() = default;
    virtual ~NSObject() = default;
    // Runs when the last reference goes. Overrides tear their own state down, then call Super::dealloc().
    virtual void dealloc();

    template <class T>
    friend T* ns::allocate();

private:
    // The creator's reference, taken by ns::allocate.
    void adoptFirstReference() { _retainCount = 1; }

    uint32_t _retainCount;
};

// Declares the class-level pieces every object class has: its superclass, a typed alloc, its run-time
// name. NS_OBJECT also declares a typed `init` that runs the superclass's.
#define NS_OBJECT_BASE(Class, Base)                                                                          \
public:                                                                                                      \
    using Super = Base;                                                                                      \
    static Class* alloc() {                                                                                  \
        return ns::allocate<Class>();                                                                        \
    }                                                                                                        \
    const char* className() const override {                                                                 \
        return #Class;                                                                                       \
    }                                                                                                        \
    template <class T>                                                                                       \
    friend T* ns::allocate();

#define NS_OBJECT(Class, Base)                                                                               \
    NS_OBJECT_BASE(Class, Base)                                                                              \
    Class* init() {                                                                                          \
        return static_cast<Class*>(Base::init());                                                            \
    }

template <class T>
concept ObjectType = std::derived_from<T, NSObject>;

// Null-safe reference counting: each is a no-op on nil.
template <ObjectType T>
T* retain(T* object) {
    if (object)
        object->retainReference();
    return object;
}

template <ObjectType T>
void release(T* object) {
    if (object)
        object->releaseReference();
}

template <ObjectType T>
T* autorelease(T* object) {
    if (object)
        object->autoreleaseReference();
    return object;
}

// Sends a message that may go to nil: on nil it does nothing and yields a value-initialised result
// (nil, 0 or NO).
template <class Class, std::derived_from<Class> Receiver, class Result, class... Params, class... Args>
Result send(Receiver* receiver, Result (Class::*method)(Params...), Args&&... args) {
    if (!receiver)
        return Result();
    return (receiver->*method)(std::forward<Args>(args)...);
}

template <class Class, std::derived_from<Class> Receiver, class Result, class... Params, class... Args>
Result send(const Receiver* receiver, Result (Class::*method)(Params...) const, Args&&... args) {
    if (!receiver)
        return Result();
    return (receiver->*method)(std::forward<Args>(args)...);
}
