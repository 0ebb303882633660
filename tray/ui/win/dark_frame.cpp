#include "tray/ui/win/dark_frame.h"

namespace ks::tray {

void set_dark_frame(HWND hwnd) {
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  static HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
  static auto set = dwm ? reinterpret_cast<SetAttribute>(
                              reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")))
                        : nullptr;
  if (!set) return;
  const BOOL dark = TRUE;
  set(hwnd, 19, &dark, sizeof dark);
  set(hwnd, 20, &dark, sizeof dark);
  const COLORREF caption = 0x2A221B, border = 0x362D24, text = 0xF2EEE8;
  set(hwnd, 35, &caption, sizeof caption);
  set(hwnd, 34, &border, sizeof border);
  set(hwnd, 36, &text, sizeof text);
}

}  // namespace ks::tray
