// The dashboard's one dark palette (ARGB). Painters name a colour from here rather than write
// its value, so one role has one colour on every page.
#pragma once
#include <cstdint>

#include "tray/ui/canvas.h"

namespace ks::tray::pal {

// Window, surfaces from darker to lighter, and text.
inline constexpr Argb background = 0xFF0D1014;
inline constexpr Argb surface0 = 0xFF0A0D10, surface1 = 0xFF151A20, surface2 = 0xFF1B222A,
                      surface3 = 0xFF1C242C, surface4 = 0xFF242D36, surface5 = 0xFF2A333C;
inline constexpr Argb text = 0xFFE8EEF2, muted = 0xFF8FA1AE, dim = 0xFF5E6F7C;
inline constexpr Argb accent = 0xFF3FB6D4, warn = 0xFFE0A04A, ok = 0xFF5CC98A, bad = 0xFFE8737B,
                      bad_surface = 0xFF361A1D;

// More text: secondary lines, detail values, a body under a title.
inline constexpr Argb secondary = 0xFFB9C6CF, value_text = 0xFFD3DDE4, prose = 0xFF9FB0BB;
inline constexpr Argb white = 0xFFFFFFFF;
// Dark marks on a coloured circle.
inline constexpr Argb mark = 0xFF081418;
inline constexpr Argb divider = 0xFF1F272F;

// Plain buttons and the controls drawn like them.
inline constexpr Argb well = 0xFF12181E;         // disabled fill; sunken boxes
inline constexpr Argb quiet_line = 0xFF26333C;   // disabled outline; unselected controls
inline constexpr Argb faint = 0xFF4C5A64;        // text of what does not act
inline constexpr Argb button_line = 0xFF2F3B46;  // enabled outline; open cards
inline constexpr Argb button_text = 0xFFCDD8DF;
inline constexpr Argb hover_fill = 0xFF232C35, hover_line = 0xFF3D4B59;
inline constexpr Argb badge_line = 0xFF3D4B57;  // badges and the switch while off

// Primary buttons.
inline constexpr Argb primary_fill = 0xFF12333F, primary_line = 0xFF1F6178,
                      primary_text = 0xFF7FD4EA, primary_hover_fill = 0xFF163F4D,
                      primary_hover_line = 0xFF2B7D99;

// Danger: buttons, protected sockets, refusals.
inline constexpr Argb danger_fill = 0xFF1C1214, danger_line = 0xFF5E2A2F,
                      danger_hover_fill = 0xFF26181B, danger_hover_line = 0xFF7D383E;
inline constexpr Argb danger_solid = 0xFF7A2B31, on_danger = 0xFFFFF5F5;
inline constexpr Argb bad_banner = 0xFF341A1A;

// Warnings and good news.
inline constexpr Argb warn_edge = 0xFF4A3A22, warn_line = 0xFF5A4526, warn_surface = 0xFF1D1710;
inline constexpr Argb beta_line = 0xFF5A4322;
inline constexpr Argb ok_line = 0xFF24402F, ok_surface = 0xFF0D1A14, ok_edge = 0xFF24302A,
                      ok_banner = 0xFF15291A;

// Accent-tinted fills: a picked input, a selected half of a switch, the LV1 notice.
inline constexpr Argb pick_fill = 0xFF10262E, accent_fill = 0xFF1D5E6E;
// The ring around a picked card, and a card's outline while it is not picked.
inline constexpr Argb pick_ring = 0x5A3FB6D4, card_line = 0xFF161D24;
inline constexpr Argb lv1_fill = 0xFF10232A, lv1_line = 0xFF2C6C7C, note_fill = 0xFF12191F;

// The on/off switch while on.
inline constexpr Argb switch_on = 0xFF369E66, switch_on_hover = 0xFF3FAE72;

// The tray icon's states, drawn on the taskbar: one colour each for a dark and a light taskbar.
inline constexpr Argb icon_linked_dark = 0xFF3FB86F, icon_linked_light = 0xFF008043;
inline constexpr Argb icon_attention_dark = 0xFFE09A35, icon_attention_light = 0xFF9A6300;
inline constexpr Argb icon_unreachable_dark = 0xFFE0555F, icon_unreachable_light = 0xFFC73D4B;
inline constexpr Argb icon_idle_dark = 0xFF93A2AD, icon_idle_light = 0xFF63717C;

// The scroll thumb at the window's right edge, over whatever page is under it.
inline constexpr Argb scroll_thumb = 0x6E5C6E7E;

// Source-group tags beyond the named roles.
inline constexpr Argb tag_b = 0xFF6D78E6, tag_c = 0xFFD97BC8, tag_sc = 0xFF7F8C99;

// Translucent layers.
inline constexpr Argb scrim = 0x96040608;          // behind a modal page
inline constexpr Argb shadow = 0x46000000;         // under a drop-down card
inline constexpr Argb disabled_veil = 0x96151A20;  // over a switch that does not act
inline constexpr Argb veil = 0xB20D1014;           // over what a filter leaves out

// The colour with its alpha replaced (0 transparent, 255 opaque).
// The colour as Win32's COLORREF (0x00BBGGRR), for the window frame and the edit box.
constexpr uint32_t colorref(Argb c) {
  return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
constexpr Argb with_alpha(Argb c, uint8_t alpha) { return (c & 0x00FFFFFFu) | (Argb(alpha) << 24); }

}  // namespace ks::tray::pal
