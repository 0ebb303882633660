// The details panel: one row per fact of the shown console's bridge, under the state pill.
#include <algorithm>

#include "tray/services/text_utils.h"
#include "tray/ui/bridge_pages.h"
#include "tray/ui/fonts.h"
#include "tray/ui/format.h"
#include "tray/ui/lookups.h"

namespace ks::tray {

namespace {
// Empty text becomes the placeholder glyph instead of an empty cell, so a missing field still
// reads as a filled row.
std::u16string dash_if_empty(const std::string& s) { return s.empty() ? u"\u2014" : from_utf8(s); }
}  // namespace

// Rows come out in a fixed order. Without a status block there are five placeholder rows with
// neutral dots. With one, Desk, Device, LV1 build, Module and Routing always appear, followed only
// as needed by Preamps, Log, Version and Update.
std::vector<DetailsRow> details_rows(const BridgeView& v) {
  std::vector<DetailsRow> rows;
  const StatusBlock* b = v.block;
  if (!b) {
    for (const char16_t* l : {u"Desk", u"Device", u"LV1 build"})
      rows.push_back({l, u"\u2014", pal::surface5, true});
    rows.push_back({u"Module", u"not loaded", pal::surface5, true});
    rows.push_back({u"Routing", u"\u2014", pal::surface5, true});
    return rows;
  }
  // Whether the desk is answering sets the Desk dot and also chooses the Routing wording below.
  const bool ans = shm_load(b->desk_answering) != 0;
  rows.push_back({u"Desk", dash_if_empty(field_text(b->desk_ip)), ans ? pal::ok : pal::bad, true});
  const std::string mac = field_text(b->mac);
  rows.push_back({u"Device", dash_if_empty(mac), mac.empty() ? pal::surface5 : pal::ok, true});
  rows.push_back({u"LV1 build", dash_if_empty(field_text(b->profile)), pal::surface5, true});
  const bool ld = shm_load(b->lv1_loaded) != 0;
  rows.push_back({u"Module", ld ? u"loaded" : u"not loaded", ld ? pal::ok : pal::bad, true});
  const uint32_t age = shm_load(b->patch_age_ms);
  // The never-read sentinel is tested before the desk state. With age 3000 and no answer, the row
  // shows "stale" and 3 s. With age 52300 and the desk answering, 52300 is over 45000, so the row
  // reads "swept 52 s ago".
  if (age == kPatchNeverRead)
    rows.push_back({u"Routing", u"not read yet", pal::surface5, true});
  else if (!ans)
    rows.push_back({u"Routing", fmt("stale \xC2\xB7 %.0f s", age / 1000.0), pal::warn, true});
  else if (age <= 45000)
    rows.push_back({u"Routing", u"live", pal::ok, true});
  else
    rows.push_back({u"Routing", fmt("swept %.0f s ago", age / 1000.0), pal::warn, true});
  if (shm_load(b->degraded)) {
    const std::string t = field_text(b->status_text);
    rows.push_back(
        {u"Preamps", t.empty() ? u"no control right now" : from_utf8(t), pal::warn, true});
  }
  if (v.problems != 0) rows.push_back({u"Log", fmt("%d problem(s)", v.problems), pal::warn, true});
  if (block_version(b) < 16)
    rows.push_back({u"Version",
                    fmt("module v%u \xC2\xB7 app v%u", block_version(b), kAppLayoutVersion),
                    pal::warn, true});
  if (v.install_pending)
    rows.push_back({u"Update", u"installs when LV1 closes", pal::accent, true});
  // Five fixed rows plus the four optional ones make at most nine, which bounds the panel at 9 ×
  // 26 + 24 = 258.
  if (rows.size() > 9) rows.resize(9);
  return rows;
}

// Each row is 26 high, plus 12 of padding above the first row and 12 below the last. Five rows
// give 154.
float details_panel_height(size_t rows) { return float(rows) * 26 + 24; }

void paint_details_panel(Canvas& g, const BridgeView& v, const BridgeState& bs) {
  const std::vector<DetailsRow> rows = details_rows(v);
  const float h = details_panel_height(rows.size());
  const float right = bs.details_button[0] + bs.details_button[2];
  // details_button is read as x, y, w, h. The panel's right edge lines up with the button's right
  // edge but never starts left of 16. For example, a button at 300 that is 40 wide gives x = 76.
  // The panel sits 8 below the button.
  const float x = std::max(16.0f, right - 264), y = bs.details_button[1] + bs.details_button[3] + 8;
  g.fill_round_rect(pal::shadow, x - 2, y + 2, 268, h + 4, 12);
  g.fill_round_rect(pal::surface1, x, y, 264, h, 10);
  add_rounded_rect(g, pal::surface5, x, y, 264, h, 10);
  float ry = y + 12;
  for (const DetailsRow& r : rows) {
    // The label column is 80 wide, and the dot's 7-pixel ellipse is centred in the 26-high row.
    // Values start 13 past the dot and get 141 of width, keeping a 14 margin on the right.
    draw_text_centred(g, r.label, font::fact_label, pal::dim, x + 14, ry, 80, 26, false, 80);
    if (r.dot_shown) g.fill_ellipse(r.dot, x + 96, ry + 9.5f, 7, 7);
    draw_text_centred(g, r.value, font::mono_fact, pal::text, x + 96 + 13, ry, 264 - 96 - 13 - 14,
                      26, false, 264 - 96 - 13 - 14);
    ry += 26;
  }
}

}  // namespace ks::tray
