/*
 * Checks a capture of the dashboard's setup page against the page model it was drawn from. The
 * page is painted again off screen to learn where each card's switch lies, and pixels at fixed
 * offsets from those regions and from the centred content column must match the expected colours.
 * capture_setup_page repeats capture and check until they agree or time runs out.
 * setup_page_regions returns the hit regions a click needs, only a dialog's when one is given.
 */
#include "tray/app/tests/desktop/setup_page_probe.h"

#include <windows.h>

#include <algorithm>
#include "tray/ui/win/gdiplus_headers.h"

#include <cstdio>
#include <cstdlib>

#include "tray/app/tests/desktop/desktop_helpers.h"
#include "tray/app/tests/desktop/window_capture.h"
#include "tray/ui/command_ids.h"
#include "tray/ui/dialogs.h"
#include "tray/ui/kit.h"
#include "tray/ui/setup_page.h"
#include "tray/ui/shell/setup_actions.h"
#include "tray/ui/win/gdiplus_canvas.h"

namespace ks::tray::testing {

namespace {

// Fills are drawn without blending, so a few steps per channel is room enough.
bool close_to(uint32_t px, Argb want) {
  // Shifts 0, 8 and 16 compare blue, green and red; alpha is not compared. Each channel may differ
  // by 4 at most: 0x202020 against 0x242424 passes, against 0x252525 fails.
  for (int shift : {0, 8, 16})
    if (std::abs(int((px >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 4) return false;
  return true;
}

}  // namespace

std::string setup_page_mismatch(const std::vector<uint32_t>& pixels, int w, int h,
                                const JsonValue& model) {
  if (w <= 0 || h <= 0 || pixels.size() != size_t(w) * size_t(h)) return "no capture";
  const float W = float(w);
  // The content column is the width less 48, at most 852, centred: w = 1000 gives cw = 852 and L =
  // 74, w = 600 gives cw = 552 and L = 24.
  const float cw = std::min(W - 48, 852.0f), L = (W - cw) / 2;
  std::string why;
  // Each failed sample appends its description to why, so one call reports every mismatch; an
  // empty result means every sample matched.
  auto expect = [&](const std::string& what, float x, float y, Argb want) {
    const int xi = int(x), yi = int(y);
    if (xi < 0 || yi < 0 || xi >= w || yi >= h) {
      why += what + " lies outside the capture; ";
      return;
    }
    const uint32_t px = pixels[size_t(yi) * size_t(w) + size_t(xi)] & 0xFFFFFF;
    if (close_to(px, want)) return;
    char line[160];
    std::snprintf(line, sizeof line, " at (%d, %d) is %06X, not %06X; ", xi, yi, unsigned(px),
                  unsigned(want & 0xFFFFFF));
    why += what + line;
  };
  expect("the page beside the header card", L - 4, 41, pal::background);
  expect("the header card", L + cw / 2, 16 + 46, pal::surface1);

  // Each card's switch is where the painters put the card: the edge bar runs down its left.
  Gdiplus::Bitmap scratch(w, h, PixelFormat32bppARGB);
  Gdiplus::Graphics g(&scratch);
  GdiplusCanvas canvas(g);
  PaintContext pc;
  // Painting with default inputs into a scratch bitmap serves only to fill pc.regions; the pixels
  // checked are the captured ones.
  paint_setup_page(canvas, pc, model, SetupPageInputs{}, W);
  const JsonValue* cards = json_find(model, "cards");
  int checked = 0;
  for (const JsonValue& card : cards ? cards->items : std::vector<JsonValue>{}) {
    const JsonValue* c = json_find(card, "c");
    // Only cards whose c is 0 or 1 are checked; their switch id is kCmdSwitch plus c.
    if (!c || c->kind != JsonKind::number || (c->number != 0 && c->number != 1)) continue;
    const int32_t id = kCmdSwitch + int32_t(c->number);
    const auto r = std::find_if(pc.regions.begin(), pc.regions.end(),
                                [id](const HitRegion& x) { return x.id == id; });
    const JsonValue* state = json_find(card, "state");
    const std::string name = "the " + json_get_string(card, "name") + " card's edge bar (state " +
                             std::to_string(state ? int(state->number) : -1) + ", \"" +
                             json_get_string(card, "status") + "\")";
    if (r == pc.regions.end()) {
      why += name + " has no switch beside it; ";
      continue;
    }
    // The sample sits at fixed offsets from the switch: a switch at y = 200 gives top = 179 and a
    // sample at (L + 19, 212). A card whose top + 40 passes the window's height is skipped and not
    // counted.
    const float top = r->y - 21;
    if (top + 40 > float(h)) continue;  // below the window
    expect(name, L + 19, top + 33, tone_color(json_get_string(card, "edge")));
    ++checked;
  }
  if (checked == 0) why += "no console card was in view; ";
  return why;
}

std::string capture_setup_page(HWND dash, const std::function<bool(JsonValue&)>& model_now,
                               const std::wstring& png, int limit_ms) {
  std::string why = "nothing was captured";
  eventually(
      [&] {
        JsonValue model;
        if (!model_now(model)) {
          why = "no page model";
          return false;
        }
        RECT rc;
        std::vector<uint32_t> pixels;
        // A capture_window result of 8 or less counts as blank. The model is fetched afresh on
        // each try, so a page that is still catching up is retried every 50 ms.
        if (!GetClientRect(dash, &rc) || capture_window(dash, png, &pixels) <= 8) {
          why = "a blank capture";
          return false;
        }
        why = setup_page_mismatch(pixels, rc.right, rc.bottom, model);
        return why.empty();
      },
      limit_ms);
  return why;
}

std::vector<HitRegion> setup_page_regions(HWND dash, const JsonValue& model, int32_t modal,
                                          int32_t pending, bool wing_panel) {
  RECT rc;
  GetClientRect(dash, &rc);
  const float W = static_cast<float>(rc.right), H = static_cast<float>(rc.bottom);
  Gdiplus::Bitmap scratch(rc.right, rc.bottom, PixelFormat32bppARGB);
  Gdiplus::Graphics g(&scratch);
  GdiplusCanvas canvas(g);
  PaintContext pc;
  SetupPageInputs in;
  in.panel_open = {wing_panel, false};
  paint_setup_page(canvas, pc, model, in, W);
  // For a modal at or above kModalConfirmOff, the page's regions are dropped and only the dialog's
  // are returned.
  if (modal >= kModalConfirmOff) {
    pc.regions.clear();
    if (modal == kModalAddress) {
      AddressInputs ai;
      ai.console = 0;
      ai.edit_exists = true;
      paint_address_dialog(canvas, pc, model, ai, W, H);
    } else {
      paint_confirm_dialog(canvas, pc, model, {modal, pending, true}, W, H);
    }
  }
  return pc.regions;
}

}  // namespace ks::tray::testing
