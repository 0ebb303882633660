/*
 * Paints the tray's setup page from a JSON model onto a Canvas, stacking sections top to bottom
 * with a running y offset: header, title, optional numbered steps, the LV1 card, an optional
 * notice, the "no console answered" card, one card per console, an action message and the footer.
 * Most sections measure their wrapped text first to size the card, then draw with the same widths
 * and gaps, so a spacing change must be made in both places. Clickable areas pushed onto
 * pc.regions carry command ids offset by the console index. The result holds the total content
 * height and, per console, the candidate ids that match the "Use this one" command slots.
 */
#include "tray/ui/setup_page.h"

#include <algorithm>
#include <cmath>

#include "os/utf.h"

#include "tray/ui/command_ids.h"
#include "tray/ui/fonts.h"

namespace ks::tray {

namespace {

// True only when the key exists and holds a JSON boolean true; a null object, a missing key or any
// other kind reads as false, so absent fields mean off.
bool flag(const JsonValue* o, const char* k) {
  const JsonValue* v = o ? json_find(*o, k) : nullptr;
  return v && v->kind == JsonKind::boolean && v->boolean;
}
std::u16string str(const JsonValue* o, const char* k) { return json_wstring(o, k); }
// A null object yields an empty string, so optional sections can be read without checks.
std::string str8(const JsonValue* o, const char* k) { return o ? json_get_string(*o, k) : ""; }
// Returns null unless the value is an array, which lets callers pass the result straight to
// count() and null-checked loops.
const JsonValue* arr(const JsonValue* o, const char* k) {
  const JsonValue* v = o ? json_find(*o, k) : nullptr;
  return v && v->kind == JsonKind::array ? v : nullptr;
}
size_t count(const JsonValue* a) { return a ? a->items.size() : 0; }
// A console index from "c": 0 or 1, else -1 (absurd numbers included).
int console_of(const JsonValue& o) {
  const JsonValue* v = json_find(o, "c");
  // The range test also rejects NaN, since both comparisons are false for it; in-range values
  // truncate toward zero, so 1.9 gives 1 and -0.5 gives 0.
  if (!v || v->kind != JsonKind::number || !(v->number > -1 && v->number < 2)) return -1;
  return static_cast<int>(v->number);
}

// Button width used both to reserve room and to draw, so measured and drawn buttons agree: label
// width plus 32 padding.
float bw(Canvas& g, const std::u16string& t) { return text_width(g, t, font::body_semibold) + 32; }

void card(Canvas& g, float L, float y, float cw, float h, Argb outline) {
  fill_round_rect(g, pal::surface1, L, y, cw, h, 8);
  add_rounded_rect(g, outline, L, y, cw, h, 8);
}

// Shared per-page state for console cards: canvas, paint context, and the card's left edge and
// width.
struct Ctx {
  Canvas& g;
  PaintContext& pc;
  float L, cw;
};

// Paints one console card at y and returns its height; m (message area), d (details) and f (footer
// strip) are computed first from the same flags and then drawn from offset b in that order.
float console_card(Ctx& c, const JsonValue& cd, int i, float y, bool open,
                   std::array<std::string, kMaxAnswers>& slots) {
  Canvas& g = c.g;
  const float L = c.L, cw = c.cw;
  const std::u16string msg = str(&cd, "msg");
  const bool retry = flag(&cd, "retry"), support = flag(&cd, "support"), blink = flag(&cd, "blink"),
             installed = flag(&cd, "installed");
  const JsonValue* addr = json_find(cd, "addr");
  const bool band = flag(addr, "band"), can = flag(addr, "can");
  const std::u16string abtn = str(addr, "btn");
  const JsonValue* cands = arr(&cd, "cands");
  // Capped at kMaxAnswers so both cands->items and slots stay in range; extra candidates are not
  // shown.
  const size_t k = std::min<size_t>(count(cands), kMaxAnswers);

  float sum = 0;
  // Room for buttons is reserved only with a message, because buttons are drawn only in the
  // message area; each adds its width plus an 8 gap, in the same order they are drawn.
  if (!msg.empty()) {
    if (retry) sum += bw(g, u"Retry now") + 8;
    if (band) sum += bw(g, abtn) + 8;
    if (blink) sum += bw(g, u"Blink this LV1's card") + 8;
    if (support) sum += bw(g, u"Save support file\u2026") + 8;
  }
  // Message width is the card minus the 35 left inset and 16 right inset, minus the button row and
  // 10 more; with cw 852 and no buttons this is 801.
  const float mw = cw - 51 - (sum > 0 ? sum + 10 : 0);
  const float msg_h = text_height(g, msg, font::body, mw);
  float m = 0;
  // At least 52 high when a Retry or support button sits there, else text height plus 23, then 40
  // per candidate row plus 6; e.g. msg_h 18, retry, k 2 gives max(52, 41) + 86 = 138.
  if (!msg.empty())
    m = std::max((retry || support) ? 52.0f : 0.0f, msg_h + 23) + (k > 0 ? 40.0f * k + 6 : 0);

  // The selected segment of the resend/keep control is widened by 14 to fit the check mark
  // prefixed to its label.
  const bool resync = flag(&cd, "resyncLv1");
  float wr = text_width(g, u"Resend LV1 values", font::detail_semibold) + 22;
  float wk = text_width(g, u"Keep desk values", font::detail_semibold) + 22;
  (resync ? wr : wk) += 14;
  const float iw = cw - 51;
  const float rd = text_height(g, str(&cd, "recallDesc"), font::detail, iw - 64);
  // Width left for the drop title and description beside the segmented control.
  const float dw = iw - (wr + wk) - 20;
  const float dh = text_height(g, str(&cd, "dropTitle"), font::prose_semibold, dw) + 3 +
                   text_height(g, str(&cd, "dropDesc"), font::detail, dw);
  const std::u16string ashort = str(addr, "short");
  const float aw = iw - (text_width(g, ashort, font::body_semibold) + 32) - 20;
  const float ah = can ? text_height(g, str(addr, "desc"), font::detail, aw) + 18 : 0;
  const JsonValue* details = arr(&cd, "details");
  float d = 0;
  // Mirrors the drawing in the details block: 14 top + 24 per row + 18 after the divider gives the
  // 32, then recall text rd + 34, the drop section max(dh, 30) + 16, and the address row ah + 16
  // when present.
  if (open && installed)
    d = 24.0f * count(details) + 32 + (rd + 18) + 16 + std::max(dh, 30.0f) + 16 +
        (can ? ah + 16 : 0);
  // The 38-high footer strip holds the Details toggle and exists only for installed consoles.
  const float f = installed ? 38 : 0;
  // 66 is the fixed top row for name, meta, switch and status.
  const float h = 66 + m + d + f;

  const std::string edge = str8(&cd, "edge");
  card(g, L, y, cw, h, tone_border_color(edge, open ? pal::button_line : pal::surface3));
  g.fill_rect(tone_color(edge), L + 18, y + 14, 3, 38);

  // X is the switch's left edge; the On/Off label, the divider and the status text are placed
  // relative to it.
  const float X = L + cw - 60;
  const std::u16string status = str(&cd, "status");
  // Name and meta give way to the status text on a narrow page instead of running under it.
  const float status_left =
      status.empty() ? X - 48 : X - 62 - text_width(g, status, font::body_semibold) - 15;
  // Space from the name's left edge to 10 before the status block, floored at 40 so name and meta
  // shrink rather than overlap.
  const float room = std::max(status_left - 10 - (L + 35), 40.0f);
  const std::u16string name = str(&cd, "name");
  // Name capped at 260, with 50 kept free for the BETA badge when shown.
  const float name_w = std::min(260.0f, room - (flag(&cd, "beta") ? 50.0f : 0.0f));
  draw_text_box(g, name, font::name, pal::text, L + 35, y + 14, name_w, TextAlign::near_);
  if (flag(&cd, "beta")) {
    // The badge follows the name's drawn width, clipped to its box, so a truncated name does not
    // leave a gap.
    const float bx = L + 35 + std::min(text_width(g, name, font::name), name_w) + 8;
    const float bwid = text_width(g, u"BETA", font::mono_badge) + 10;
    add_rounded_rect(g, pal::badge_line, bx, y + 16, bwid, 16, 4);
    draw_text_centred(g, u"BETA", font::mono_badge, pal::secondary, bx, y + 16, bwid, 16, true, 0);
  }
  draw_text_box(g, str(&cd, "meta"), font::body, pal::muted, L + 35, y + 36, std::min(300.0f, room),
                TextAlign::near_);

  // One switch per console; its command id is kCmdSwitch offset by the console index.
  draw_toggle(g, c.pc, X, y + 21, flag(&cd, "on"), kCmdSwitch + i, flag(&cd, "switchEnabled"));
  g.fill_rect(pal::surface4, X - 48, y + 10, 1, 46);
  draw_text_box(g, flag(&cd, "on") ? u"On" : u"Off", font::caption_semibold, pal::muted, X - 34,
                y + 25.5f, 26, TextAlign::near_);
  if (!status.empty()) {
    const float sw = text_width(g, status, font::body_semibold);
    draw_text_box(g, status, font::body_semibold, pal::secondary, X - 62 - sw, y + 25, 0,
                  TextAlign::near_);
    // The dot sits 15 left of the status text, matching the status_left reservation above.
    draw_status_dot(g, X - 62 - sw - 15, y + 33, tone_color(str8(&cd, "dot")));
  }

  // b is the bottom of the fixed top row; message, details and footer follow from here.
  const float b = y + 66;
  if (m > 0) {
    g.fill_rect(pal::divider, L + 1, b, cw - 2, 1);
    draw_wrapped_text(g, msg, font::body, tone_color(str8(&cd, "msgTone")), L + 35, b + 11, mw);
    float r = L + cw - 16;
    // Centres 30-high buttons in the message part only, excluding candidate rows; with m 138 and k
    // 2, (138 - 86) / 2 - 15 = 11, so buttons sit at b + 11.
    const float mid = b + (m - (k > 0 ? 40.0f * k + 6 : 0)) / 2 - 15;
    // Buttons are laid right to left, r moving left by each width plus 8.
    if (retry)
      r -= draw_button_at_right(g, c.pc, font::body_semibold, u"Retry now", r, mid, kCmdRetry + i,
                                true, false, 30) +
           8;
    // With candidates listed the address button moves to the top (b + 8) instead of the centre
    // line.
    if (band)
      r -= draw_button_at_right(g, c.pc, font::body_semibold, abtn, r, k > 0 ? b + 8 : mid,
                                kCmdAddress + i, true, false, 30) +
           8;
    if (blink)
      r -= draw_button_at_right(g, c.pc, font::body_semibold, u"Blink this LV1's card", r, b + 8,
                                kCmdBlink + i, true, false, 30) +
           8;
    // Support uses a page-wide command, not one offset by console, and is last so r is not
    // advanced.
    if (support)
      draw_button_at_right(g, c.pc, font::body_semibold, u"Save support file\u2026", r, mid,
                           kDashSupportBundle, true, false, 30);
    for (size_t a_i = 0; a_i < k; ++a_i) {
      const JsonValue& an = cands->items[a_i];
      // Rows start 10 below the message text and step 40, each 34 high, matching the 40 * k + 6
      // added to m.
      const float a = b + 11 + msg_h + 10 + 40.0f * a_i;
      const bool has_card = flag(&an, "card");
      fill_round_rect(g, pal::surface0, L + 35, a, cw - 51, 34, 6);
      draw_status_dot(g, L + 47, a + 17, has_card ? pal::ok : pal::muted);
      draw_text_box(g, str(&an, "head"), font::body_semibold, pal::text, L + 63, a + 3, cw - 260,
                    TextAlign::near_);
      draw_text_box(g, str(&an, "sub"), font::detail, pal::muted, L + 63, a + 18, cw - 260,
                    TextAlign::near_);
      // The id encodes both console and candidate: kCmdUseConsole + kUseConsoleSlots * i + a_i.
      draw_button_at_right(g, c.pc, font::body_semibold, u"Use this one", L + cw - 22, a + 3,
                           kCmdUseConsole + kUseConsoleSlots * i + static_cast<int>(a_i), true,
                           has_card, 30);
      const JsonValue* id = json_find(an, "id");
      // Slot a_i gets the candidate's id string, or empty when it is missing or not a string,
      // keeping slots aligned with the command ids above.
      slots[a_i] = id && id->kind == JsonKind::string ? id->text : std::string();
    }
  }

  if (d > 0) {
    const float e = b + m;
    g.fill_rect(pal::divider, L + 1, e, cw - 2, 1);
    float s = e + 14;
    for (const auto& row : details->items) {
      draw_text_box(g, str(&row, "k"), font::body, pal::muted, L + 35, s, 96, TextAlign::near_);
      draw_text_box(g, str(&row, "v"), flag(&row, "mono") ? font::mono : font::body,
                    pal::value_text, L + 145, s, cw - 161, TextAlign::near_);
      s += 24;
    }
    g.fill_rect(pal::divider, L + 35, s + 4, cw - 51, 1);
    s += 18;
    draw_text_box(g, u"Recall preamps with sessions", font::prose_semibold, pal::text, L + 35, s, 0,
                  TextAlign::near_);
    draw_wrapped_text(g, str(&cd, "recallDesc"), font::detail, pal::muted, L + 35, s + 18, iw - 64);
    draw_toggle(g, c.pc, L + cw - 60, s + 2, flag(&cd, "recall"), kCmdRecall + i, true);
    // Drop section starts after the recall description: the 18 description offset plus a 16 gap.
    const float t = s + rd + 34;
    const float th =
        draw_wrapped_text(g, str(&cd, "dropTitle"), font::prose_semibold, pal::text, L + 35, t, dw);
    draw_wrapped_text(g, str(&cd, "dropDesc"), font::detail, pal::muted, L + 35, t + th + 3, dw);
    // Right-aligned 16 in, with the resend segment left of the keep segment.
    const float sx = L + cw - 16 - wr - wk;
    fill_round_rect(g, pal::well, sx, t + 1, wr + wk, 28, 6);
    // Accent fill over only the selected segment, on top of the well.
    fill_round_rect(g, pal::accent_fill, resync ? sx : sx + wr, t + 1, resync ? wr : wk, 28, 6);
    add_rounded_rect(g, pal::button_line, sx, t + 1, wr + wk, 28, 6);
    draw_text_centred(g, resync ? u"\u2713 Resend LV1 values" : u"Resend LV1 values",
                      font::detail_semibold, resync ? pal::white : pal::muted, sx, t + 1, wr, 28,
                      true, 0);
    draw_text_centred(g, resync ? u"Keep desk values" : u"\u2713 Keep desk values",
                      font::detail_semibold, resync ? pal::muted : pal::white, sx + wr, t + 1, wk,
                      28, true, 0);
    // One hit region per segment, each with its own per-console command.
    c.pc.regions.push_back({sx, t + 1, wr, 28, kCmdResyncLv1 + i, 1});
    c.pc.regions.push_back({sx + wr, t + 1, wk, 28, kCmdResyncDesk + i, 1});
    if (can) {
      // Placed below the taller of the drop text and the 28-high control, plus 16, as counted in
      // d.
      const float u = t + std::max(dh, 30.0f) + 16;
      draw_text_box(g, u"Console address", font::prose_semibold, pal::text, L + 35, u, 0,
                    TextAlign::near_);
      draw_wrapped_text(g, str(addr, "desc"), font::detail, pal::muted, L + 35, u + 18, aw);
      // Reuses the address command also used by the message-area button.
      draw_button_at_right(g, c.pc, font::body_semibold, ashort, L + cw - 16, u, kCmdAddress + i,
                           true, false, 28);
    }
  }

  if (installed) {
    // Footer strip begins after the message and details areas.
    const float gy = b + m + d;
    g.fill_rect(pal::divider, L + 1, gy, cw - 2, 1);
    // The summary line replaces the details while the panel is collapsed.
    if (!open)
      draw_text_box(g, str(&cd, "summary"), font::detail, pal::muted, L + 35, gy + 11, cw - 165,
                    TextAlign::near_);
    const std::u16string label = open ? u"Hide details \u25B4" : u"Details \u25BE";
    const float w = text_width(g, label, font::detail_semibold) + 20;
    const float x = L + cw - 16 - w;
    // Hover highlight by comparing the context's hover id with this card's panel command.
    fill_round_rect(g, c.pc.hover_id == kCmdPanel + i ? pal::surface2 : pal::surface1, x, gy + 7, w,
                    24, 6);
    add_rounded_rect(g, pal::button_line, x, gy + 7, w, 24, 6);
    draw_text_centred(g, label, font::detail_semibold, pal::secondary, x, gy + 7, w, 24, true, 0);
    c.pc.regions.push_back({x, gy + 7, w, 24, kCmdPanel + i, 1});
  }
  return h;
}

}  // namespace

SetupPageResult paint_setup_page(Canvas& g, PaintContext& pc, const JsonValue& model,
                                 const SetupPageInputs& in, float W) {
  SetupPageResult res;
  // Content width is the page minus 24 each side, capped at 852 and centred; W 1000 gives cw 852,
  // L 74, while W 600 gives cw 552, L 24.
  const float cw = std::min(W - 48, 852.0f);
  const float L = (W - cw) / 2;
  float y = 16;
  Ctx c{g, pc, L, cw};

  // 1. Header.
  const JsonValue* hd = json_find(model, "header");
  card(g, L, y, cw, 50, pal::surface4);
  draw_state_icon(g, L + 14, y + 13, 24, pal::ok);
  draw_text_box(g, u"Kestrune", font::header, pal::text, L + 50, y + 8, 0, TextAlign::near_);
  const std::u16string pill = str(hd, "pill");
  const float pw = text_width(g, pill, font::detail_semibold) + 36;
  // The sub line gives way to the pill rather than running under it.
  draw_text_box(g, str(hd, "sub"), font::detail, pal::muted, L + 50, y + 26,
                std::max(cw - 14 - pw - 50 - 8, 1.0f), TextAlign::near_);
  // Pill right-aligned 14 in from the header card's edge.
  const float px = L + cw - 14 - pw;
  const std::string tone = str8(hd, "tone");
  fill_round_rect(g, pal::surface0, px, y + 12, pw, 26, 13);
  // Outline is tinted by tone only when "edge" is set.
  add_rounded_rect(g, flag(hd, "edge") ? tone_border_color(tone, pal::surface4) : pal::surface4, px,
                   y + 12, pw, 26, 13);
  draw_status_dot(g, px + 10, y + 25, tone_color(tone));
  draw_text_centred(g, pill, font::detail_semibold, pal::text, px + 26, y + 12, pw - 26, 26, false,
                    0);
  y += 68;

  // 2.
  draw_text_box(g, u"Consoles", font::display, pal::text, L, y, 0, TextAlign::near_);
  y += 30;

  // 3. Steps.
  const JsonValue* steps = arr(&model, "steps");
  // The intro line and steps card appear only when the model lists steps.
  if (count(steps) > 0) {
    y += draw_wrapped_text(g,
                           u"Kestrune puts each console's preamp gain and 48V on eMotion LV1's "
                           u"channel strip.",
                           font::body, pal::muted, L, y, cw) +
         10;
    // First pass measures every row so the card height is known before drawing; the second pass
    // recomputes dw the same way and must stay in step.
    std::vector<float> rows;
    float sum = 0;
    for (const auto& s : steps->items) {
      const bool ins = flag(&s, "install"), st = flag(&s, "start");
      const float btn = ins ? bw(g, u"Install") : st ? bw(g, u"Start LV1") : 0;
      // With a button, detail text runs up to 12 left of it; otherwise cw - 80.
      const float dw = (ins || st) ? (L + cw - 14) - btn - 12 - (L + 50) : cw - 80;
      const std::u16string det = str(&s, "detail");
      // A row is 40 without detail, else detail height plus 1 (at least 16) plus 40; a 30-high
      // detail gives 71.
      const float rh =
          det.empty() ? 40 : std::max(text_height(g, det, font::detail, dw) + 1, 16.0f) + 40;
      rows.push_back(rh);
      sum += rh;
    }
    card(g, L, y, cw, sum + 12, pal::surface3);
    float r = y + 6;
    for (size_t n = 0; n < steps->items.size(); ++n) {
      const JsonValue& s = steps->items[n];
      const bool done = flag(&s, "done"), active = flag(&s, "active");
      const bool ins = flag(&s, "install"), st = flag(&s, "start");
      g.fill_ellipse(done ? pal::ok : active ? pal::accent : pal::surface2, L + 16, r + 9, 22, 22);
      if (done) {
        // Two segments forming the check mark inside the done circle.
        g.line(pal::mark, L + 22.5f, r + 20.5f, L + 25.5f, r + 23.5f, 2);
        g.line(pal::mark, L + 25.5f, r + 23.5f, L + 31.5f, r + 17, 2);
      } else {
        // Digit '1' + n, capped at '9' from the ninth step on.
        const std::u16string no(1, static_cast<char16_t>(u'1' + std::min<size_t>(n, 8)));
        draw_text_centred(g, no, font::mono_bold, active ? pal::mark : pal::muted, L + 16, r + 9,
                          22, 22, true, 0);
      }
      draw_text_box(g, str(&s, "title"), font::body_semibold, done ? pal::muted : pal::text, L + 50,
                    r + 12, cw - 200, TextAlign::near_);
      const float btn = ins ? bw(g, u"Install") : st ? bw(g, u"Start LV1") : 0;
      const float dw = (ins || st) ? (L + cw - 14) - btn - 12 - (L + 50) : cw - 80;
      draw_wrapped_text(g, str(&s, "detail"), font::detail, pal::muted, L + 50, r + 32, dw);
      if (ins)
        draw_button_at_right(g, pc, font::body_semibold, u"Install", L + cw - 14, r + 5,
                             kCmdInstallConsoles, true, active, 30);
      else if (st)
        draw_button_at_right(g, pc, font::body_semibold, u"Start LV1", L + cw - 14, r + 5,
                             kDashStartLv1, true, active, 30);
      r += rows[n];
    }
    y += sum + 12 + 14;
  }

  // 4. LV1 card.
  const JsonValue* lv1 = json_find(model, "lv1");
  const bool found = flag(lv1, "found"), up = flag(lv1, "up");
  const JsonValue* slots = arr(lv1, "slots");
  // 68 high with a slot line, 46 without; 4 more when LV1 is not found.
  const float lh = (count(slots) > 0 ? 68.0f : 46.0f) + (found ? 0 : 4);
  card(g, L, y, cw, lh, pal::surface3);
  const float t = y + 13;
  draw_status_dot(g, L + 18, t + 9, !found ? pal::bad : up ? pal::ok : pal::muted);
  if (!found) {
    draw_text_box(g, u"eMotion LV1 not found", font::header, pal::text, L + 36, t, 0,
                  TextAlign::near_);
    draw_text_box(g, u"Install LV1 on this PC, then Rescan.", font::body, pal::muted, L + 36,
                  t + 19, 0, TextAlign::near_);
  } else {
    draw_text_box(g, u"eMotion LV1", font::header, pal::text, L + 36, t, 0, TextAlign::near_);
    const std::u16string ver = u"v" + str(lv1, "version");
    // Version text follows the heading measured with a trailing space.
    const float vx = L + 36 + text_width(g, u"eMotion LV1 ", font::header);
    draw_text_box(g, ver, font::mono, pal::muted, vx, t + 1, 0, TextAlign::near_);
    draw_text_box(g, up ? u"\u00B7 running" : u"Not running", font::body, pal::muted,
                  vx + text_width(g, ver + u" ", font::mono), t + 1, 0, TextAlign::near_);
    // This Start button appears only when there is no steps list.
    if (flag(lv1, "canStart") && count(steps) == 0)
      draw_button_at_right(g, pc, font::body_semibold, u"Start LV1", L + cw - 14, y + (lh - 30) / 2,
                           kDashStartLv1, true, false, 30);
    float sx = L + 36;
    // Slot labels run left to right with a 20 gap, each prefixed by a mark for its ok state.
    for (size_t n = 0; slots && n < slots->items.size(); ++n) {
      const JsonValue& s = slots->items[n];
      const bool ok = flag(&s, "ok");
      const std::u16string txt = (ok ? u"\u2713 " : u"! ") + str(&s, "text");
      draw_text_box(g, txt, font::body, ok ? pal::secondary : pal::warn, sx, t + 24, 0,
                    TextAlign::near_);
      sx += text_width(g, txt, font::body) + 20;
    }
  }
  y += lh + 8;

  // 5. Notice.
  const JsonValue* notice = json_find(model, "notice");
  if (notice && notice->kind == JsonKind::object) {
    const std::string kind = str8(notice, "kind"), action = str8(notice, "action");
    // Kind picks fill and outline; any kind other than "bad" or "lv1" gets the neutral note
    // colours.
    const Argb fill = kind == "bad"   ? pal::danger_fill
                      : kind == "lv1" ? pal::lv1_fill
                                      : pal::note_fill;
    const Argb line = kind == "bad"   ? pal::danger_line
                      : kind == "lv1" ? pal::lv1_line
                                      : pal::surface4;
    // Only "update3" and "reinstall" map to commands; any other action keeps kDashNone.
    int id = kDashNone;
    if (action == "update3") id = kCmdUpdate;
    if (action == "reinstall") id = kCmdReinstall;
    const std::u16string btn = str(notice, "btn"), head = str(notice, "head"),
                         body = str(notice, "body"), note = str(notice, "note");
    const bool enabled = flag(notice, "enabled");
    // Text width leaves room for the button plus 20 when a button exists.
    const float tw = cw - 32 - (btn.empty() ? 0 : bw(g, btn) + 20);
    // The note is shown only when there is a button and it is disabled.
    const bool show_note = !btn.empty() && !note.empty() && !enabled;
    const float hh = text_height(g, head, font::body_semibold, tw);
    const float bh = body.empty() ? 0 : text_height(g, body, font::body, tw) + 3;
    const float nh = show_note ? text_height(g, note, font::detail_semibold, tw) + 6 : 0;
    // With a button the height is at least 56, so the 30-high button centres; otherwise the text
    // stack plus 24.
    const float h = std::max(btn.empty() ? 0.0f : 56.0f, hh + bh + nh + 24);
    fill_round_rect(g, fill, L, y, cw, h, 8);
    add_rounded_rect(g, line, L, y, cw, h, 8);
    draw_wrapped_text(g, head, font::body_semibold, pal::text, L + 16, y + 12, tw);
    if (!body.empty())
      draw_wrapped_text(g, body, font::body, pal::secondary, L + 16, y + 12 + hh + 3, tw);
    if (show_note)
      draw_wrapped_text(g, note, font::detail_semibold, pal::warn, L + 16, y + 12 + hh + bh + 6,
                        tw);
    if (!btn.empty())
      draw_button_at_right(g, pc, font::body_semibold, btn, L + cw - 16, y + (h - 30) / 2, id,
                           enabled, true, 30);
    y += h + 8;
  }

  // 6. No console answered.
  if (flag(&model, "nothing")) {
    static const char16_t* kQuestions[] = {
        u"Is the console on and on the same network as this PC \u2014 not only SoundGrid?",
        u"Can WING Edit or X32-Edit see it from this PC? If not, Kestrune cannot either.",
        u"Did Windows ask whether Kestrune may use the network, and was it allowed?"};
    const std::u16string install_s =
        u"Or install Kestrune now: once eMotion LV1 starts, Kestrune looks for the console from "
        u"inside it.";
    const std::u16string addr_s =
        u"On another subnet or VLAN, or the network blocks broadcasts? Type the console's "
        u"address.";
    const bool anyway = flag(&model, "installAnyway");
    const JsonValue* na = arr(&model, "nothingAddr");
    // 62 for title and intro, each question plus 6, each optional line plus 8, then the 44 button
    // row; the drawing below adds the same amounts.
    float h = 62;
    for (auto* q : kQuestions) h += text_height(g, q, font::body, cw - 52) + 6;
    if (anyway) h += text_height(g, install_s, font::body, cw - 36) + 8;
    if (count(na) > 0) h += text_height(g, addr_s, font::body, cw - 36) + 8;
    h += 44;
    card(g, L, y, cw, h, pal::warn_edge);
    draw_text_box(g, u"No console answered", font::body_semibold, pal::text, L + 18, y + 14, 0,
                  TextAlign::near_);
    draw_wrapped_text(g,
                      u"Kestrune looked for a WING and an X32 / M32 on every network this PC is "
                      u"on.",
                      font::body, pal::muted, L + 18, y + 36, cw - 36);
    float q = y + 62;
    for (auto* qt : kQuestions) {
      draw_status_dot(g, L + 22, q + 8, pal::muted);
      q += draw_wrapped_text(g, qt, font::body, pal::secondary, L + 36, q, cw - 52) + 6;
    }
    if (anyway)
      q += draw_wrapped_text(g, install_s, font::body, pal::muted, L + 18, q + 2, cw - 36) + 8;
    if (count(na) > 0)
      q += draw_wrapped_text(g, addr_s, font::body, pal::muted, L + 18, q + 2, cw - 36) + 8;
    // Buttons sit 6 below the start of the 44-high row.
    const float by = y + h - 44 + 6;
    const float rw = bw(g, u"Rescan");
    draw_button(g, pc, font::body_semibold, u"Rescan", L + 18, by, rw, 30, kDashRescan, true, true);
    float bx = L + 18 + rw + 8;
    if (anyway) {
      const float w = bw(g, u"Install anyway");
      draw_button(g, pc, font::body_semibold, u"Install anyway", bx, by, w, 30, kCmdInstallConsoles,
                  true, false);
      bx += w + 8;
    }
    // One address button per nothingAddr entry; entries without a valid console index are skipped.
    for (size_t n = 0; na && n < na->items.size(); ++n) {
      const int ci = console_of(na->items[n]);
      if (ci < 0) continue;
      const std::u16string b = str(&na->items[n], "btn");
      const float w = bw(g, b);
      draw_button(g, pc, font::body_semibold, b, bx, by, w, 30, kCmdAddress + ci, true, false);
      bx += w + 8;
    }
    y += h + 8;
  }

  // 7. Console cards.
  y += 6;
  // Decides below whether the footer shows its own Rescan button.
  bool any_card = false;
  if (const JsonValue* cards = arr(&model, "cards")) {
    for (const auto& cd : cards->items) {
      const int i = console_of(cd);
      // Cards with an invalid console index are skipped; two cards with the same index share panel
      // state and candidate slots, the later one writing last.
      if (i < 0) continue;
      any_card = true;
      y += console_card(c, cd, i, y, in.panel_open[static_cast<size_t>(i)],
                        res.candidate_ids[static_cast<size_t>(i)]) +
           8;
    }
  }

  // 8. Action message.
  if (!in.action_message.empty()) {
    const std::u16string& am = in.action_message;
    // Tone is chosen by substring: "Could not" or "blocked" anywhere gives the bad colours,
    // anything else the ok colours.
    const bool bad = am.find(u"Could not") != std::u16string::npos ||
                     am.find(u"blocked") != std::u16string::npos;
    const float h = text_height(g, am, font::body, cw - 28) + 18;
    fill_round_rect(g, bad ? pal::bad_banner : pal::ok_banner, L, y + 4, cw, h, 6);
    g.fill_rect(bad ? pal::bad : pal::ok, L, y + 4, 3, h);
    draw_wrapped_text(g, am, font::body, bad ? pal::bad : pal::ok, L + 14, y + 13, cw - 28);
    y += h + 8;
  }

  // 9. Footer.
  y += 8;
  // The support button is always drawn at the footer's left.
  const float sw = bw(g, u"Save support file\u2026");
  draw_button(g, pc, font::body_semibold, u"Save support file\u2026", L, y, sw, 32,
              kDashSupportBundle, true, false);
  // Rescan is drawn by hand here, icon and all, only when no console card was painted; its hit
  // region is pushed directly.
  if (!any_card) {
    const float x = L + sw + 10, w = text_width(g, u"Rescan", font::body_semibold) + 53;
    const auto col = button_colours(ButtonKind::plain, true, pc.hover_id == kDashRescan);
    fill_round_rect(g, col.fill, x, y, w, 32, 6);
    add_rounded_rect(g, col.border, x, y, w, 32, 6);
    // The refresh mark: an open ring whose start carries the arrow's head.
    g.stroke_arc(pal::secondary, x + 16, y + 10, 12, 12, -30, -300, 1.6f, LineCap::round);
    // Two short strokes form the arrow head at the ring's open end.
    g.line(pal::secondary, x + 27, y + 11, x + 27, y + 14, 1.6f);
    g.line(pal::secondary, x + 27, y + 14, x + 24, y + 14, 1.6f);
    draw_text_centred(g, u"Rescan", font::body_semibold, pal::button_text, x + 37, y, w - 37, 32,
                      false, 0);
    pc.regions.push_back({x, y, w, 32, kDashRescan, 1});
  }
  const std::u16string ver = str(&model, "version");
  // Version text right-aligned to the content edge.
  draw_text_box(g, ver, font::detail, pal::muted, L + cw - text_width(g, ver, font::detail), y + 9,
                0, TextAlign::near_);
  y += 42;
  // The removal link appears only when something is installed; otherwise a one-line note takes its
  // place.
  if (!flag(&model, "anyInstalled") && !flag(&model, "legacyAny")) {
    draw_text_box(g, u"Kestrune installs into its own bundle; Waves' files are not changed.",
                  font::detail, pal::muted, L, y, 0, TextAlign::near_);
    y += 26;
  } else {
    y += 4;
    g.fill_rect(pal::divider, L, y, cw, 1);
    y += 10;
    const std::u16string link = u"Remove Kestrune from this computer\u2026";
    const Argb col = pc.hover_id == kCmdRemoveConfirm ? pal::text : pal::muted;
    const float lw = text_width(g, link, font::detail);
    draw_text_box(g, link, font::detail, col, L, y, 0, TextAlign::near_);
    g.fill_rect(col, L, y + 17, lw, 1);
    // Hit region starts 2 above the text and is 20 high, covering the underline.
    pc.regions.push_back({L, y - 2, lw, 20, kCmdRemoveConfirm, 1});
    y += 24;
  }
  // Reported height adds a 16 bottom margin below the last section.
  res.content_height = y + 16;
  return res;
}

}  // namespace ks::tray
