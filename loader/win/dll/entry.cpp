// Kestrune.dll: the library entry and its one export, LV1's factory.
#include <windows.h>

#include "loader/win/factory.h"
#include "loader/win/loader_core.h"
#include "loader/win/loader_log.h"
#include "os/static_object.h"

extern "C" __declspec(dllexport) ks::IoBoxModuleInterface* create_waves_iobox_module_interface_ver9(
    const char* bundle_path) {
  ks::Lv1Thread lv1;
  return ks::create_module_interface(bundle_path);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(self);
      ks::loader_attach(self);
      break;
    case DLL_PROCESS_DETACH:
      ks::loader_detach();
      // The loader pins itself, so this is the process's end, when nothing is freed or unmapped
      // (reserved is set): Windows reclaims it all, and a thread ended there may have held what
      // freeing needs. Only an unload by FreeLibrary destroys what the loader keeps.
      if (reserved == nullptr) ks::destroy_static_objects();
      break;
    default: break;
  }
  return TRUE;
}
