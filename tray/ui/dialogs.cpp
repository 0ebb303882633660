/*
 * Paints the modal dialogs over a full-window scrim from a JSON model, centring a 452-wide card
 * and stacking title, body, an optional console list, an optional LV1 status line and a row of
 * buttons. The buttons register their hit regions through the kit's PaintContext.
 * paint_confirm_dialog serves the three confirm modals and hands the address modal to
 * paint_address_dialog, returning only the card rectangle. A console's data is found by matching
 * its index against the "c" field of entries in "cards" or "nothingAddr". The address dialog also
 * reports where the text edit should sit and whether that place changed.
 */
#include "tray/ui/dialogs.h"

#include <algorithm>

#include "tray/ui/command_ids.h"
#include "tray/ui/fonts.h"

namespace ks::tray {

namespace {

// True only for a JSON boolean that is true. A null pointer or any other kind counts as false.
bool json_true(const JsonValue* v) { return v && v->kind == JsonKind::boolean && v->boolean; }

// The entry of a list ("cards", "nothingAddr") whose "c" (a number, truncated) is i.
const JsonValue* entry_of(const JsonValue& model, const char* list, int32_t i) {
  // A missing or non-array list yields nullptr. If several entries carry the same "c", the first
  // one wins.
  const JsonValue* cards = json_find(model, list);
  if (!cards || cards->kind != JsonKind::array) return nullptr;
  for (const auto& c : cards->items) {
    const JsonValue* n = json_find(c, "c");
    // Bounded before the cast: an absurd number must not become an undefined conversion.
    if (n && n->kind == JsonKind::number && n->number > -2147483648.0 && n->number < 2147483648.0 &&
        static_cast<int32_t>(n->number) == i)
      return &c;
  }
  return nullptr;
}
const JsonValue* card_of(const JsonValue& model, int32_t i) { return entry_of(model, "cards", i); }

// The console's "addr" object: on its card, or, while no console answered and so no card is
// shown, on its entry of the address offers.
const JsonValue* address_object(const JsonValue& model, int32_t i) {
  // "cards" is searched first, so a card's address wins over an offer. An entry with no "addr"
  // object falls through to the next list.
  for (const char* list : {"cards", "nothingAddr"})
    if (const JsonValue* e = entry_of(model, list, i))
      if (const JsonValue* a = json_find(*e, "addr"); a && a->kind == JsonKind::object) return a;
  return nullptr;
}

std::u16string or_default(std::u16string s, const char16_t* fallback) {
  return s.empty() ? std::u16string(fallback) : s;
}

void card_box(Canvas& g, float x, float y, float h) {
  fill_round_rect(g, pal::surface2, x, y, 452, h, 10);
  add_rounded_rect(g, pal::button_line, x, y, 452, h, 10);
}

}  // namespace

// Appends without clearing out. A missing object or "list" leaves out as it was, and "beta" counts
// only when it is the boolean true.
void read_console_choices(std::vector<ConsoleChoice>& out, const JsonValue* object) {
  if (!object || object->kind != JsonKind::object) return;
  const JsonValue* list = json_find(*object, "list");
  if (!list || list->kind != JsonKind::array) return;
  for (const auto& item : list->items)
    out.push_back({json_wstring(&item, "name"), json_wstring(&item, "card"),
                   json_true(json_find(item, "beta"))});
}

ConfirmLayout paint_confirm_dialog(Canvas& g, PaintContext& pc, const JsonValue& model,
                                   const ConfirmInputs& in, float W, float H,
                                   const AddressInputs* addr) {
  // The address modal is delegated first. A null addr is replaced by default-constructed inputs.
  if (in.modal == kModalAddress) {
    AddressInputs none;
    return paint_address_dialog(g, pc, model, addr ? *addr : none, W, H).card;
  }
  // Out-of-range modals return an empty layout before the scrim is drawn, so nothing at all is
  // painted for them.
  if (in.modal < kModalConfirmOff || in.modal > kModalConfirmUpdate) return {};

  g.fill_rect(pal::scrim, 0, 0, W, H);

  std::u16string title, body, ok;
  std::vector<ConsoleChoice> list;
  bool status = false, danger = false;
  // The switch-off dialog needs a pending console of 0 or more. Its OK label falls back when
  // either the "confirmOff" object or its "ok" text is missing.
  if (in.modal == kModalConfirmOff && in.pending_console >= 0) {
    const JsonValue* card = card_of(model, in.pending_console);
    const JsonValue* src = card ? json_find(*card, "confirmOff") : nullptr;
    title = or_default(json_wstring(src, "title"), u"Switch this console off?");
    body = json_wstring(src, "body");
    ok = src ? json_wstring(src, "ok") : u"Switch off";
    if (ok.empty()) ok = u"Switch off";
  } else if (in.modal == kModalConfirmRemove) {
    const JsonValue* src = json_find(model, "confirmRemove");
    title = json_wstring(src, "title");
    body = json_wstring(src, "body");
    ok = json_wstring(src, "ok");
    read_console_choices(list, src);
    // Removing shows both the LV1 status line and the danger-styled confirm button.
    status = danger = true;
  } else {
    const JsonValue* src = json_find(model, "confirmUpdate");
    // The default title and OK label apply only when "confirmUpdate" is absent. A present but
    // empty field stays empty.
    title = src ? json_wstring(src, "title") : u"Update to Kestrune 3";
    body = json_wstring(src, "body");
    ok = src ? json_wstring(src, "ok") : u"Update to Kestrune 3";
    read_console_choices(list, src);
    status = true;
  }

  const float n = static_cast<float>(list.size());
  const float B = text_height(g, body, font::prose, 404);
  // The height is built from the body height plus 54 for the title, 30 per console plus 22 for the
  // list well, 44 for the status line and 74 for the buttons and bottom margin. For example, B =
  // 34 with two consoles and a status line gives 34 + 54 + 82 + 44 + 74 = 288.
  const float h = B + 54 + (n > 0 ? 30 * n + 22 : 0) + (status ? 44 : 0) + 74;
  const float x = (W - 452) / 2;
  // The card is centred, but its top never rises above 40, so a tall dialog runs off the bottom
  // rather than the top.
  const float y = std::max((H - h) / 2, 40.0f);
  card_box(g, x, y, h);

  draw_text_box(g, title, font::title, pal::text, x + 24, y + 22, 404, TextAlign::near_);
  const float D = draw_wrapped_text(g, body, font::prose, pal::secondary, x + 24, y + 48, 404);
  // c tracks the bottom of what has been drawn so far. It follows the drawn body's returned
  // height, not B.
  float c = y + 48 + D + 8;

  if (n > 0) {
    c += 6;
    fill_round_rect(g, pal::well, x + 24, c, 404, 30 * n + 8, 6);
    add_rounded_rect(g, pal::surface4, x + 24, c, 404, 30 * n + 8, 6);
    for (size_t k = 0; k < list.size(); ++k) {
      // Rows are 30 apart, starting 4 below the well's top. The well is 30n + 8 tall, so 4 spare
      // remains at the bottom.
      const float r = c + 4 + 30 * static_cast<float>(k);
      draw_text_box(g, list[k].name, font::body, pal::text, x + 36, r + 7, 0, TextAlign::near_);
      if (list[k].beta) {
        // The BETA badge starts 8 after the name's measured width and is 10 wider than its text.
        const float bx = x + 36 + text_width(g, list[k].name, font::body) + 8;
        const float bw = text_width(g, u"BETA", font::mono_badge_small) + 10;
        add_rounded_rect(g, pal::beta_line, bx, r + 8, bw, 15, 4);
        draw_text_centred(g, u"BETA", font::mono_badge_small, pal::warn, bx, r + 8, bw, 15, true,
                          0);
      }
      const float cw = text_width(g, list[k].card, font::detail);
      // The card label is right-aligned to 36 inside the card's right edge, mirroring the name's
      // 36 on the left.
      draw_text_box(g, list[k].card, font::detail, pal::muted, x + 452 - 36 - cw, r + 8, 0,
                    TextAlign::near_);
    }
    // The 6 before the well and the 16 after it plus the well height give 30n + 22, matching the
    // term in h.
    c += 30 * n + 8 + 8;
  }

  // b is the top of the button row: 14 below c when there is no status line.
  float b = c + 14;
  if (status) {
    fill_round_rect(g, pal::well, x + 24, c + 4, 404, 32, 6);
    add_rounded_rect(g, in.lv1_running ? pal::surface4 : pal::ok_edge, x + 24, c + 4, 404, 32, 6);
    const std::u16string line = in.lv1_running ? u"\u25CC  Waiting for eMotion LV1 to close\u2026"
                                               : u"\u2713  eMotion LV1 is closed.";
    const float th = g.measure(line, font::detail, 0, 0, false).h;
    draw_text_box(g, line, font::detail, in.lv1_running ? pal::muted : pal::ok, x + 36,
                  c + 4 + (32 - th) / 2, 0, TextAlign::near_);
    // The status box's 4 + 32, a 6 gap and the 14 button spacing put the buttons 56 below c.
    b = c + 4 + 38 + 14;
  }

  // Confirm stays disabled while the status line says LV1 is still running. Cancel is always
  // enabled.
  const bool enabled = !(status && in.lv1_running);
  const float w = text_width(g, ok, font::prose_semibold) + 32;
  float left;
  if (danger) {
    // The danger button is 14 wider to fit the plug glyph. In both branches the confirm button's
    // right edge ends 24 inside the card.
    left = x + 452 - 24 - w - 14;
    draw_danger_button(g, pc, font::prose_semibold, ok, left, b, w + 14, 34, kCmdConfirm, enabled);
  } else {
    left = x + 452 - 24 - w;
    draw_button(g, pc, font::prose_semibold, ok, left, b, w, 34, kCmdConfirm, enabled, true);
  }
  const float cw = text_width(g, u"Cancel", font::prose_semibold) + 32;
  // Cancel sits 10 to the left of whichever confirm button was drawn.
  draw_button(g, pc, font::prose_semibold, u"Cancel", left - 10 - cw, b, cw, 34, kCmdCancel, true,
              false);
  return {x, y, 452, h, true};
}

AddressLayout paint_address_dialog(Canvas& g, PaintContext& pc, const JsonValue& model,
                                   const AddressInputs& in, float W, float H) {
  AddressLayout out;
  const JsonValue* a = address_object(model, in.console);
  const std::u16string title = or_default(json_wstring(a, "title"), u"Console address");
  const std::u16string body = json_wstring(a, "body");
  const std::u16string placeholder = json_wstring(a, "placeholder");
  const std::u16string set = json_wstring(a, "set");

  g.fill_rect(pal::scrim, 0, 0, W, H);
  const float bh = text_height(g, body, font::prose, 404);
  // Room for the message line under the box, measured, so a long message is never cut off.
  const float mh = in.message.empty() ? 0 : text_height(g, in.message, font::detail, 404) + 8;
  // The 48 is the title's 22 + 26, then a 14 gap, the 36-high box, the message and 74 for the
  // buttons and bottom margin.
  const float h = bh + 48 + 14 + 36 + mh + 74;
  const float x = (W - 452) / 2;
  const float y = std::max((H - h) / 2, 40.0f);
  card_box(g, x, y, h);

  draw_text_box(g, title, font::title, pal::text, x + 24, y + 22, 404, TextAlign::near_);
  draw_wrapped_text(g, body, font::prose, pal::secondary, x + 24, y + 48, 404);
  const float box_y = y + 22 + 26 + bh + 14;
  fill_round_rect(g, pal::well, x + 24, box_y, 404, 36, 6);
  add_rounded_rect(g, pal::accent, x + 24, box_y, 404, 36, 6);

  // The edit rectangle sits 11 inside the box horizontally (404 − 22 = 382 wide) and 9 down, and
  // carries the DPI scale so the caller can place the edit control.
  out.edit = {x + 24 + 11, box_y + 9, 382, 19, in.dpi_scale, true};
  // The caller's last-posted rectangle is overwritten only when it differs, and place_changed
  // tells the caller to move the edit. A null last_posted never reports a change.
  if (in.last_posted && !(*in.last_posted == out.edit)) {
    *in.last_posted = out.edit;
    out.place_changed = true;
  }
  // Text is painted only while no edit control exists: the current "set" value, or else the dimmed
  // placeholder.
  if (!in.edit_exists) {
    if (!set.empty())
      draw_text_box(g, set, font::entry, pal::text, x + 35, box_y + 9, 382, TextAlign::near_);
    else
      draw_text_box(g, placeholder, font::entry, pal::dim, x + 35, box_y + 9, 382,
                    TextAlign::near_);
  }
  float c = box_y + 36;
  if (!in.message.empty()) {
    draw_wrapped_text(g, in.message, font::detail, pal::warn, x + 24, c + 8, 404);
    c += mh;
  }

  const float b = c + 20;
  const float sw = text_width(g, u"Save", font::prose_semibold) + 40;
  draw_button(g, pc, font::prose_semibold, u"Save", x + 452 - 24 - sw, b, sw, 34, kCmdConfirm, true,
              true);
  const float cw = text_width(g, u"Cancel", font::prose_semibold) + 32;
  draw_button(g, pc, font::prose_semibold, u"Cancel", x + 452 - 24 - sw - 10 - cw, b, cw, 34,
              kCmdCancel, true, false);
  // The automatic-find button, left-aligned, is offered only when an address is already set.
  if (!set.empty()) {
    const std::u16string find = u"Find it automatically";
    draw_button(g, pc, font::prose_semibold, find, x + 24, b,
                text_width(g, find, font::prose_semibold) + 32, 34, kCmdFindAutomatically, true,
                false);
  }
  out.card = {x, y, 452, h, true};
  return out;
}

}  // namespace ks::tray
