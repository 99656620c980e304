#pragma once
// Owning pointers to a backend's objects, for the public classes that hold them. The backend's types
// stay out of the public headers: the deleter is defined with them.

#include <memory>

namespace appkit {

class BackendWindow;
class BackendPixelFormat;
class BackendContext;
class WindowEventSink;

struct BackendDeleter {
    void operator()(BackendWindow* object) const;
    void operator()(BackendPixelFormat* object) const;
    void operator()(BackendContext* object) const;
    void operator()(WindowEventSink* object) const;
};

template <class T>
using BackendPtr = std::unique_ptr<T, BackendDeleter>;

template <class T>
BackendPtr<T> adoptBackend(std::unique_ptr<T> object) {
    return BackendPtr<T>(object.release());
}

} // namespace appkit
