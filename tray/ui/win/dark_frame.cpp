#include "tray/ui/win/dark_frame.h"

#include "tray/ui/command_ids.h"

namespace ks::tray {

void set_dark_frame(HWND hwnd) {
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  static HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
  static auto set = dwm ? reinterpret_cast<SetAttribute>(
                              reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")))
                        : nullptr;
  if (!set) return;
  const BOOL dark = TRUE;
  set(hwnd, kDwmDarkModeBefore20H1, &dark, sizeof dark);
  set(hwnd, kDwmDarkMode, &dark, sizeof dark);
  const COLORREF caption = 0x2A221B, border = 0x362D24, text = 0xF2EEE8;
  set(hwnd, kDwmCaptionColour, &caption, sizeof caption);
  set(hwnd, kDwmBorderColour, &border, sizeof border);
  set(hwnd, kDwmCaptionTextColour, &text, sizeof text);
}

}  // namespace ks::tray
