// The loader's module interface: LV1's factory call loads Waves' three modules from their own
// bundles and hands LV1 an interface whose operations reach them.
#include "loader/win/factory.h"

#include <string>

#include "loader/win/guard.h"
#include "loader/win/loader_core.h"
#include "loader/win/loader_log.h"
#include "loader/win/module_seam.h"
#include "os/lock.h"
#include "os/static_object.h"

namespace ks {

namespace {

// The interface handed to the host. Its slots are filled only under the factory lock, before
// g_published is set to point at it.
IoBoxModuleInterface g_interface;
// Stays null until a call has loaded at least one module, so a failed factory call leaves the next
// call free to try again.
IoBoxModuleInterface* g_published = nullptr;
// Only the first module_version call swaps this from 0 to 1, so the per-module version lines are
// logged once per process.
uint32_t g_version_logged = 0;

CriticalSection& factory_lock() {
  static StaticObject<CriticalSection> lock;
  return *lock;
}

// Widens one byte at a time, taking each byte as unsigned, so bytes above 0x7F become U+0080 to
// U+00FF. Plain ASCII names come through unchanged; multi-byte UTF-8 does not.
std::wstring widen(const char* s) {
  std::wstring w;
  for (; *s; ++s) w += static_cast<wchar_t>(static_cast<unsigned char>(*s));
  return w;
}

uint64_t KS_ABI module_op0(IoBoxModuleInterface*) {
  Lv1Thread lv1;
  uint64_t r = 0;
  // Every loaded inner module is called in row order, and only the last answer is kept. The result
  // is 0 when no module is loaded.
  for (int i = 0; i < kCardRows; ++i)
    if (IoBoxModuleInterface* in = card_runtime(i).inner) r = in->module_op0(in);
  return r;
}

uint64_t KS_ABI module_version(IoBoxModuleInterface*) {
  Lv1Thread lv1;
  // The exchange gives the 0 to exactly one caller, even when calls run at the same time, and only
  // that caller logs.
  const bool log = __atomic_exchange_n(&g_version_logged, 1u, __ATOMIC_ACQ_REL) == 0;
  uint64_t highest = 0;
  for (int i = 0; i < kCardRows; ++i) {
    IoBoxModuleInterface* in = card_runtime(i).inner;
    if (!in) continue;
    uint64_t v = in->module_version(in);
    if (log)
      loader_log(kLogLoader, "[mod] %S module version %llx",
                 widen(kCardTable[i].module_name).c_str(), static_cast<unsigned long long>(v));
    if (v > highest) highest = v;
  }
  // For example, inner versions 0x10 and 0x12 give 0x13. When no module is loaded, or every module
  // reports 0, the result is 0 rather than 1.
  const uint64_t ours = highest ? highest + 1 : 0;
  if (log)
    loader_log(kLogLoader,
               "[mod] module version -> %llx (one above Waves' newest, so LV1 keeps ours)",
               static_cast<unsigned long long>(ours));
  return ours;
}

uint64_t KS_ABI module_op2(IoBoxModuleInterface*, uint64_t arg) {
  Lv1Thread lv1;
  for (int i = 0; i < kCardRows; ++i) {
    const CardRuntime& c = card_runtime(i);
    // The first row whose module was given the host's argument unchanged answers alone. Only when
    // every loaded module took its own bundle path are all of them called, and the last answer is
    // kept.
    if (c.inner && !c.own_bundle) return c.inner->module_op2(c.inner, arg);
  }
  uint64_t r = 0;
  for (int i = 0; i < kCardRows; ++i)
    if (IoBoxModuleInterface* in = card_runtime(i).inner) r = in->module_op2(in, arg);
  return r;
}

IoBox* KS_ABI create_device_box(IoBoxModuleInterface*, uint32_t vendor, uint32_t product) {
  Lv1Thread lv1;
  return create_device_box_for(vendor, product);
}

// Loads the row's Waves module (once) and asks its factory for an interface (until it gives one).
void load_waves_row(int row, const char* arg, bool own_arg, size_t arg_len) {
  CardRuntime& c = card_runtime(row);
  const CardRow& card = kCardTable[row];
  const std::wstring name = widen(card.module_name);
  // For example, module_root C:\X and name Abc give C:\X\Abc.bundle\Contents\Win64\Abc.dll.
  const std::wstring dll =
      loader_paths().module_root + L"\\" + name + L".bundle\\Contents\\Win64\\" + name + L".dll";
  // A handle from an earlier call is reused, so a retry only asks the factory again. With an
  // absolute path, LOAD_WITH_ALTERED_SEARCH_PATH makes the DLL's own folder the start of its
  // dependency search.
  if (!c.module) c.module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  IoBoxFactoryFn factory = c.module ? reinterpret_cast<IoBoxFactoryFn>(reinterpret_cast<void*>(
                                          GetProcAddress(c.module, kIoBoxFactoryName)))
                                    : nullptr;
  if (factory && !c.inner) {
    // When the argument is the loader's own bundle, the module is first offered a path built for
    // it. If that factory call returns null, the block below falls back to the host's argument.
    if (own_arg) {
      std::string own = own_bundle_path(std::string_view(arg, arg_len), card.module_name);
      if (IoBoxModuleInterface* in = factory(own.c_str())) {
        c.inner = in;
        c.own_bundle = true;
        c.bundle_path = own;
      }
    }
    if (!c.inner) {
      c.inner = factory(arg);
      // A bundle path is recorded only for the loader's own argument, because only then was
      // arg_len measured.
      if (c.inner && own_arg) c.bundle_path.assign(arg, arg_len);
    }
  }
  ConsoleTypeRecord& t = console_type(card.console_type);
  // The first loaded row of a console type becomes that type's module, and later rows of the same
  // type do not replace it.
  if (c.inner && !t.waves_module) t.waves_module = c.inner;
  loader_log(kLogLoader, "[loader] %s card: Waves' module %S %s%s", t.type_name, dll.c_str(),
             c.inner ? "loaded" : "NOT available",
             c.own_bundle ? ", with its own bundle path (its settings panel, ids and resources)"
             : c.inner    ? ", with LV1's argument"
                          : "");
}

}  // namespace

IoBoxModuleInterface* create_module_interface(const char* bundle_path) {
  // Once the interface is published, every call returns it without taking the lock. The second
  // check under the lock covers two first calls that race.
  if (IoBoxModuleInterface* done = __atomic_load_n(&g_published, __ATOMIC_ACQUIRE)) return done;
  LockGuard<CriticalSection> g(factory_lock());
  if (g_published) return g_published;

  // A negative length makes the argument count as not the loader's own, and the loader then passes
  // it on unchanged.
  const ptrdiff_t len = readable_length(bundle_path, kBundleArgCap);
  const bool own =
      len >= 0 && is_own_bundle_arg(std::string_view(bundle_path, static_cast<size_t>(len)));
  if (own)
    loader_log(kLogLoader, "[loader] LV1 opened %s", bundle_path);
  else
    loader_log(
        kLogLoader,
        "[loader] LV1's factory argument is not Kestrune.bundle's path - Waves' modules get it unchanged");

  for (int row = 0; row < kCardRows; ++row)
    load_waves_row(row, bundle_path, own, own ? static_cast<size_t>(len) : 0);
  // The host callback tables are filled after the rows are loaded and before the interface is
  // published.
  fill_module_hosts();

  IoBoxModuleInterface* first = nullptr;
  // The interface's inner pointer is the first row that loaded. If no row loaded, the function
  // returns null without publishing, so a later call retries.
  for (int row = 0; row < kCardRows && !first; ++row) first = card_runtime(row).inner;
  if (!first) {
    loader_log(kLogLoader, "[loader] no Waves module could be loaded - Kestrune is off");
    return nullptr;
  }
  g_interface.module_op0 = &module_op0;
  g_interface.module_version = &module_version;
  g_interface.module_op2 = &module_op2;
  g_interface.create_device_box = &create_device_box;
  g_interface.inner_interface = first;
  // This release store comes after every slot is set, and it pairs with the acquire load at the
  // top.
  __atomic_store_n(&g_published, &g_interface, __ATOMIC_RELEASE);

  loader_log(kLogLoader, "[loader] Kestrune %s loader ready: WING %s, X32/M32 %s",
             kLoaderVersionText, console_type(0).waves_module ? "yes" : "no",
             console_type(1).waves_module ? "yes" : "no");
  // Only the call that publishes reaches this point, so the block, the threads and the watcher are
  // started once per process. A thread failure is logged, and the interface is still returned.
  create_loader_block();
  if (!start_notify_threads())
    loader_log(kLogLoader, "[loader] the notifier threads could not be started");
  start_modules_watcher();
  return &g_interface;
}

}  // namespace ks
