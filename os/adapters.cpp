#include "os/adapters.h"

#include <mutex>
#include "os/static_object.h"

namespace ks {

namespace {
// Kept in place: a module's statics are never destroyed as the process ends.
StaticObject<std::mutex> g_source_lock_store;
StaticObject<AdapterSource> g_source_store;
std::mutex& g_source_lock = *g_source_lock_store;
AdapterSource& g_source = *g_source_store;
}  // namespace

void set_adapter_source(AdapterSource source) {
  std::lock_guard<std::mutex> g(g_source_lock);
  g_source = std::move(source);
}

std::vector<Ipv4Adapter> list_ipv4_adapters() {
  AdapterSource source;
  {
    std::lock_guard<std::mutex> g(g_source_lock);
    source = g_source;
  }
  return source ? source() : system_ipv4_adapters();
}

}  // namespace ks
