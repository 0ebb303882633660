#include "os/static_object.h"

#include <atomic>

namespace ks {

namespace {

struct Registered {
  std::atomic<void (*)(void*)> destroy{nullptr};  // set last: the entry is complete
  void* object = nullptr;
};

// Plain zero-initialised storage: usable before any constructor of this binary has run, and
// with nothing to destroy itself.
Registered g_objects[kStaticObjects];
std::atomic<int> g_claimed{0};

}  // namespace

void register_static_object(void (*destroy)(void*), void* object) {
  const int at = g_claimed.fetch_add(1, std::memory_order_relaxed);
  if (at >= kStaticObjects) return;
  g_objects[at].object = object;
  g_objects[at].destroy.store(destroy, std::memory_order_release);
}

void destroy_static_objects() {
  int n = g_claimed.load(std::memory_order_acquire);
  if (n > kStaticObjects) n = kStaticObjects;
  for (int i = n - 1; i >= 0; --i) {
    void (*destroy)(void*) = g_objects[i].destroy.exchange(nullptr, std::memory_order_acq_rel);
    if (destroy) destroy(g_objects[i].object);
  }
}

}  // namespace ks
