#pragma once
// ns::Ref<T>: a field or local that owns one reference to an object.
//
// - `Ref<T>::adopt(p)` takes over a reference the caller already owns (what alloc/init returns).
// - `Ref<T>(p)` or assigning a plain pointer retains it (what an autoreleased or borrowed pointer needs).
// - Destroying or resetting a Ref releases its reference.
// Pass a plain `T*` to functions that only look at the object; store a Ref where the holder keeps it.

#include "NSObject.h"

namespace ns {

// A Ref<U> converts to a Ref<T> where a U* converts to a T*: U is T or a class derived from it.
template <class U, class T>
concept PointerConvertibleTo = std::convertible_to<U*, T*>;

template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* object) : _ptr(object) { retain(_ptr); }
    Ref(const Ref& other) : _ptr(other._ptr) { retain(_ptr); }
    Ref(Ref&& other) noexcept : _ptr(std::exchange(other._ptr, nullptr)) {}
    template <PointerConvertibleTo<T> U>
    Ref(Ref<U>&& other) : _ptr(other.leak()) {}
    ~Ref() { release(_ptr); }

    static Ref adopt(T* object) {
        Ref ref;
        ref._ptr = object;
        return ref;
    }

    Ref& operator=(const Ref& other) {
        Ref(other).swap(*this);
        return *this;
    }
    Ref& operator=(Ref&& other) noexcept {
        Ref(std::move(other)).swap(*this);
        return *this;
    }
    Ref& operator=(T* object) {
        Ref(object).swap(*this);
        return *this;
    }
    Ref& operator=(std::nullptr_t) {
        clear();
        return *this;
    }

    void clear() { release(std::exchange(_ptr, nullptr)); }
    // Hands the reference to the caller.
    [[nodiscard]] T* leak() { return std::exchange(_ptr, nullptr); }
    void swap(Ref& other) noexcept { std::swap(_ptr, other._ptr); }

    T* get() const { return _ptr; }
    T* operator->() const { return _ptr; }
    T& operator*() const { return *_ptr; }
    explicit operator bool() const { return _ptr != nullptr; }
    operator T*() const { return _ptr; }

private:
    T* _ptr = nullptr;
};

} // namespace ns
