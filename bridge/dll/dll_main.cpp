// The DLL entry of every console module. The one export, ks_module_entry, is the module's own
// file's: it hands the framework the module's parts.
#include <windows.h>

#include "os/static_object.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  // The module starts its threads itself and wants no notice of anyone else's.
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  // The loader unloads a module only once its stop reported every thread ended: what the module
  // keeps (its status block's view) goes with it. At the process's end (reserved set) nothing
  // is freed or unmapped: Windows reclaims it, and the threads that ended there may have held
  // what freeing needs.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) ks::destroy_static_objects();
  return TRUE;
}
