// Static objects of a library whose destructors free or unmap something. A DLL's ordinary
// static destructors run at its DLL_PROCESS_DETACH, also when the process is ending: then Windows
// reclaims everything itself, the other threads are already gone, and a thread ended while it
// held a lock that unmapping or freeing needs (under Wine: ntdll's memory lock) makes the exit
// wait for ever. An object kept in a StaticObject is built in place in static storage and is
// destroyed only by destroy_static_objects(), which a DLL's entry calls when FreeLibrary unloads
// it. In a program it is never destroyed.
#pragma once

#include <new>
#include <utility>

namespace ks {

// Registers an object for destroy_static_objects (at most kStaticObjects per binary; one more
// is simply never destroyed). Any thread; a function's static registers on its first use.
void register_static_object(void (*destroy)(void*), void* object);

// Destroys the objects registered so far, the last registered first, and forgets them. Only
// when nothing can use them any more: a DLL's entry on an unload by FreeLibrary.
void destroy_static_objects();

inline constexpr int kStaticObjects = 64;

template <class T>
class StaticObject {
public:
  template <class... Args>
  explicit StaticObject(Args&&... args) {
    T* object = ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    register_static_object([](void* p) { static_cast<T*>(p)->~T(); }, object);
  }
  StaticObject(const StaticObject&) = delete;
  StaticObject& operator=(const StaticObject&) = delete;
  // No destructor: the program's end leaves the object as it is.

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return get(); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }

private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace ks
