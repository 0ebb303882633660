/*
 * Asks the desktop window manager for a dark title bar and border, then colours the caption,
 * border and caption text from the palette.
 */
#include "tray/ui/win/dark_frame.h"

#include "tray/ui/command_ids.h"
#include "tray/ui/palette.h"

namespace ks::tray {

void set_dark_frame(HWND hwnd) {
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  // Static locals: the library is loaded and the function looked up once per process, and a failed
  // lookup stays null so every later call returns at once.
  static HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
  static auto set = dwm ? reinterpret_cast<SetAttribute>(
                              reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")))
                        : nullptr;
  if (!set) return;
  const BOOL dark = TRUE;
  set(hwnd, kDwmDarkModeBefore20H1, &dark, sizeof dark);
  set(hwnd, kDwmDarkMode, &dark, sizeof dark);
  const COLORREF caption = pal::colorref(pal::surface2), border = pal::colorref(pal::surface4),
                 text = pal::colorref(pal::text);
  set(hwnd, kDwmCaptionColour, &caption, sizeof caption);
  set(hwnd, kDwmBorderColour, &border, sizeof border);
  set(hwnd, kDwmCaptionTextColour, &text, sizeof text);
}

}  // namespace ks::tray
