/*
 * Keeps at most one native EDIT child of the dashboard window for typing a console's address, held
 * in file-level globals together with its font, background brush and placement.
 * create_address_edit replaces any earlier box and subclasses it so Enter and Escape are posted to
 * the parent instead of being edited. set_address_edit_place records where the box belongs in
 * 96-DPI units, and move_address_edit applies that place scaled to the window's DPI.
 * address_edit_colours supplies the box's text and background colours with a brush made on first
 * use, which release_address_edit_resources drops.
 */
#include "tray/ui/win/address_edit.h"

#include <commctrl.h>

#include <utility>

#include "os/win/scoped_handle.h"
#include "tray/ui/dialogs.h"
#include "tray/ui/palette.h"
#include "tray/ui/win/dashboard_window.h"

namespace ks::tray {

namespace {

HWND g_edit = nullptr;
WNDPROC g_edit_proc = nullptr;
win::ScopedGdi<HFONT> g_edit_font;
win::ScopedGdi<HBRUSH> g_edit_brush;
AddressEditPlace g_last_posted;  // forgotten whenever a new edit box is made
AddressEditPlace g_edit_place;

// Both colours come from the palette at compile time, so the brush made from kEditBack never needs
// remaking.
constexpr COLORREF kEditText = pal::colorref(pal::text), kEditBack = pal::colorref(pal::well);

win::ScopedGdi<HFONT> edit_font(int dpi) {
  // A negative height asks for the character height. 13 units at 96 DPI scale with integer
  // division, for example 13 * 144 / 96 = 19 pixels at 144 DPI.
  return win::ScopedGdi<HFONT>(CreateFontW(
      -(13 * dpi / 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI"));
}

// The box's font at `dpi`; the one it had goes once the box has let go of it.
void set_edit_font(int dpi) {
  win::ScopedGdi<HFONT> font = edit_font(dpi);
  SendMessageW(g_edit, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
  g_edit_font = std::move(font);
}

LRESULT CALLBACK edit_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Enter and Escape key-downs are posted to the parent as WM_ADDRESS_EDIT_KEY carrying 13 or 27
  // and never reach the edit control.
  if ((msg == WM_KEYDOWN && (wp == VK_RETURN || wp == VK_ESCAPE))) {
    PostMessageW(GetParent(hwnd), WM_ADDRESS_EDIT_KEY, wp == VK_RETURN ? 13 : 27, 0);
    return 0;
  }
  // The matching WM_CHAR messages, including the line feed of Ctrl+Enter, are swallowed as well,
  // so they insert nothing.
  if (msg == WM_CHAR && (wp == '\r' || wp == 27 || wp == '\n')) return 0;
  return CallWindowProcW(g_edit_proc, hwnd, msg, wp, lp);
}

// Searches "cards" and then "nothingAddr" for the first array item whose numeric "c" equals
// console. Missing or non-array lists and non-numeric "c" are skipped, and null means no match.
const JsonValue* card_for(const JsonValue& model, int console) {
  for (const char* list : {"cards", "nothingAddr"}) {
    const JsonValue* cards = json_find(model, list);
    if (!cards) continue;
    const std::vector<JsonValue>* items = cards->kind == JsonKind::array ? &cards->items : nullptr;
    if (!items) continue;
    for (const JsonValue& c : *items) {
      const JsonValue* n = json_find(c, "c");
      if (n && n->kind == JsonKind::number && n->number == console) return &c;
    }
  }
  return nullptr;
}

}  // namespace

std::u16string address_text_of(const JsonValue& model, int console) {
  const JsonValue* card = card_for(model, console);
  const JsonValue* addr = card ? json_find(*card, "addr") : nullptr;
  // With no card or no "addr", addr is null and json_wstring gets null.
  return json_wstring(addr, "set");
}

HWND address_edit() { return g_edit; }

// Only clears the handle and drops the font; it does not destroy any window.
void address_edit_destroyed() {
  g_edit = nullptr;
  g_edit_font.reset();
}

AddressEditPlace& address_edit_last_posted() { return g_last_posted; }

void set_address_edit_place(const AddressEditPlace& place) { g_edit_place = place; }

// The first argument is unused; the box always starts from `text`.
void create_address_edit(int, const std::u16string& text) {
  destroy_address_edit();
  HWND dash = dashboard_window();
  if (!dash) return;
  // WS_CLIPCHILDREN keeps the dashboard's own painting from drawing over the child box.
  SetWindowLongPtrW(dash, GWL_STYLE, GetWindowLongPtrW(dash, GWL_STYLE) | WS_CLIPCHILDREN);
  // The box starts at 10 by 10 at the origin; its real size comes from move_address_edit once a
  // place is set.
  g_edit = CreateWindowExW(0, L"EDIT", reinterpret_cast<const wchar_t*>(text.c_str()),
                           WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 10, 10, dash, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  if (!g_edit) return;
  set_edit_font(window_dpi(dash));
  // The 40-character limit keeps typed text well inside the 64-wide buffer used by
  // address_edit_text.
  SendMessageW(g_edit, EM_SETLIMITTEXT, 40, 0);
  SendMessageW(g_edit, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"e.g. 192.168.1.20"));
  // The previous window procedure is kept so edit_proc can pass every other message on.
  g_edit_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(g_edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_proc)));
  forget_address_edit_place(g_last_posted);  // a fresh box is always placed
  // The whole text starts selected, so typing replaces the preset address.
  SendMessageW(g_edit, EM_SETSEL, 0, -1);
  SetFocus(g_edit);
  InvalidateRect(dash, nullptr, FALSE);
}

void destroy_address_edit() {
  if (g_edit) DestroyWindow(g_edit);
  address_edit_destroyed();
}

std::u16string address_edit_text() {
  if (!g_edit) return {};
  wchar_t buf[64] = {};
  // GetWindowTextW copies at most 63 characters and always ends the buffer with a terminator.
  GetWindowTextW(g_edit, buf, 64);
  return std::u16string(reinterpret_cast<const char16_t*>(buf));
}

void move_address_edit(HWND parent) {
  // Does nothing until a valid place has been set.
  if (!g_edit || !g_edit_place.valid) return;
  // Place values are in 96-DPI units. For example, x = 100 at 144 DPI gives k = 1.5 and a pixel x
  // of 150.
  const float k = static_cast<float>(window_dpi(parent)) / 96.0f;
  MoveWindow(g_edit, static_cast<int>(g_edit_place.x * k), static_cast<int>(g_edit_place.y * k),
             static_cast<int>(g_edit_place.w * k), static_cast<int>(g_edit_place.h * k), TRUE);
  // Putting the caret at 0 and scrolling to it brings the start of the text into view after
  // resizing, and then the whole text is selected again.
  SendMessageW(g_edit, EM_SETSEL, 0, 0);
  SendMessageW(g_edit, EM_SCROLLCARET, 0, 0);
  SendMessageW(g_edit, EM_SETSEL, 0, -1);
}

void rescale_address_edit(int dpi) {
  // Only the last posted place is forgotten here; g_edit_place stays until a new one is set.
  forget_address_edit_place(g_last_posted);  // the box must be placed again at the new scale
  if (g_edit) set_edit_font(dpi);
}

HBRUSH address_edit_colours(HWND control, HDC dc) {
  // Returns null for any control other than the address box.
  if (!g_edit || control != g_edit) return nullptr;
  SetTextColor(dc, kEditText);
  SetBkColor(dc, kEditBack);
  // The brush is made on the first call and kept until release_address_edit_resources.
  if (!g_edit_brush) g_edit_brush.reset(CreateSolidBrush(kEditBack));
  return g_edit_brush.get();
}

void release_address_edit_resources() { g_edit_brush.reset(); }

}  // namespace ks::tray
