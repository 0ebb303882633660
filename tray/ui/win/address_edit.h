// The address dialog's native edit box, a child of the dashboard window: made when the dialog
// opens, placed where the last frame drew the dialog's box, coloured like the page, and its font
// made again at the window's DPI when that changes.
#pragma once
#include <windows.h>

#include <string>

#include "tray/services/json.h"

namespace ks::tray {

struct AddressEditPlace;

inline constexpr UINT WM_PLACE_ADDRESS_EDIT = WM_APP + 4;
inline constexpr UINT WM_ADDRESS_EDIT_KEY = WM_APP + 5;  // wParam 13 Enter, 27 Escape

void create_address_edit(int console, const std::u16string& text);
void destroy_address_edit();
std::u16string address_edit_text();

// The "set" text of the "addr" object of a console's card (in "cards", then "nothingAddr").
std::u16string address_text_of(const JsonValue& model, int console);

// The box, null while there is none.
HWND address_edit();
// The dashboard window is gone, and the box with it.
void address_edit_destroyed();
// Where the box goes and what was last posted to the window; the frame's address dialog reads
// and writes them.
AddressEditPlace& address_edit_last_posted();
void set_address_edit_place(const AddressEditPlace& place);

// WM_PLACE_ADDRESS_EDIT: the box moved to its place at the window's DPI, its text selected.
void move_address_edit(HWND parent);
// WM_DPICHANGED: the box's font made for the new DPI, and the box placed again.
void rescale_address_edit(int dpi);
// WM_CTLCOLOREDIT: the brush for `control` when it is the box (its colours set on `dc`), else
// null.
HBRUSH address_edit_colours(HWND control, HDC dc);
// The brush goes before the program ends.
void release_address_edit_resources();

}  // namespace ks::tray
