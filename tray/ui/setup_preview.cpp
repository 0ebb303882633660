/*
 * Turns the --render arguments into a prepared setup preview and paints it once. render_args reads
 * up to four arguments after the flag, and render_scale and setup_render_width bound the two
 * numbers. prepare_setup_preview fills a SetupPreview with demo facts, UI state and model inputs
 * chosen by the page name. build_preview_model turns that preparation into a JSON page model.
 * paint_setup_preview hands both to paint_dashboard through a SetupPreviewPages, whose two
 * overrides record what was drawn so setup_preview_height can size the image.
 */
#include "tray/ui/setup_preview.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tray/services/text_utils.h"
#include "tray/ui/model/page_loader.h"

namespace ks::tray {

namespace {

// Example: u"-12x" takes the sign, reads 1 and 2, stops at 'x' and returns -12; a lone sign or an
// empty string gives 0.
int whole_number(const std::u16string& text) {
  // Digits with an optional sign; anything after them is ignored, nothing usable reads as 0.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long v = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + (text[i] - u'0');
    // Capping before the next multiply keeps v from overflowing on a long run of digits and keeps
    // the cast to int in range.
    if (v >= 100000) {  // far beyond any scale or width
      v = 100000;
      break;
    }
  }
  return static_cast<int>(negative ? -v : v);
}

// The system installed with the found WING on (the X32/M32 is not on the network).
void install(PreviewDemo& d) {
  d.con[0].installed = true;
  d.con[0].on = true;
}

}  // namespace

RenderArgs render_args(const std::vector<std::u16string>& args, size_t render_at) {
  RenderArgs r;
  // at(k) is the k-th argument after the flag, or null past the end. An empty out or page keeps
  // the default, while an empty scale or width reads as 0.
  auto at = [&](size_t k) -> const std::u16string* {
    const size_t i = render_at + 1 + k;
    return i < args.size() ? &args[i] : nullptr;
  };
  if (auto* s = at(0); s && !s->empty()) r.out = *s;
  if (auto* s = at(1); s && !s->empty()) r.page = to_utf8(*s);
  if (auto* s = at(2)) r.scale = whole_number(*s);
  if (auto* s = at(3)) r.width = whole_number(*s);
  return r;
}

int render_scale(int scale) { return std::clamp(scale, 1, 4); }

// With the header's 540 and 628: 0 or -5 gives 628, 300 gives 540, and 800 stays 800.
int setup_render_width(int width) {
  return width <= 0 ? kSetupDefaultWidth : std::max(width, kSetupMinWidth);
}

PreviewPage prepare_setup_preview(std::string_view page, SetupPreview& out) {
  out = SetupPreview{};
  out.inputs.version = "3.2.0";
  // "setup-" is tested first because such names also begin "setup"; apply_render_state decides
  // whether the named state exists.
  if (page.substr(0, 6) == "setup-")
    return apply_render_state(page, out.demo, out.ui, out.inputs) ? PreviewPage::ok
                                                                  : PreviewPage::unknown_state;
  if (page.substr(0, 5) != "setup") return PreviewPage::unknown_page;

  PreviewDemo& d = out.demo;
  d.preview = true;
  d.con[0].found = true;  // the demo WING answers the tray's discovery
  if (page == "setupinstalled" || page == "setupbusy" || page == "setupopen") install(d);
  if (page == "setupbusy") {
    d.lv1_running = true;
    d.lv1_uptime_ms = 600000;
  }
  if (page == "setupopen") d.open[0] = d.open[1] = true;
  // The panel flags go both into the UI state the painter reads and into the model inputs, so the
  // page and its model agree on which panels are open.
  out.ui.setup_panel_open[0] = out.inputs.fake_open[0] = d.open[0];
  out.ui.setup_panel_open[1] = out.inputs.fake_open[1] = d.open[1];
  out.inputs.preview = true;
  return PreviewPage::ok;
}

bool build_preview_model(const SetupPreview& p, JsonValue& model) {
  DashboardState st;
  fill_demo_snapshot(p.demo, st);
  return parse_page_model(build_page_model(st, p.inputs), model);
}

void SetupPreviewPages::paint_page(Canvas& g, PaintContext& pc, DashboardUiState& ui, float W) {
  SetupPageInputs in;
  in.panel_open = {ui.setup_panel_open[0], ui.setup_panel_open[1]};
  // The measured height is stored in ui for the frame and in painted_ for setup_preview_height.
  ui.content_height = paint_setup_page(g, pc, model_, in, W).content_height;
  painted_.content_height = ui.content_height;
}

void SetupPreviewPages::paint_dialog(Canvas& g, PaintContext& pc, DashboardUiState& ui, float W,
                                     float H) {
  AddressInputs ai;
  // With no pending console, the address inputs fall back to console 0.
  ai.console = ui.pending_console >= 0 ? ui.pending_console : 0;
  ai.message = from_utf8(ui.address_message);
  painted_.dialog = paint_confirm_dialog(
      g, pc, model_, {ui.modal, ui.pending_console, p_.demo.lv1_running}, W, H, &ai);
}

PreviewPaint paint_setup_preview(Canvas& g, PaintContext& pc, const SetupPreview& p,
                                 const JsonValue& model, float W, float H) {
  // Painting works on a copy of the UI state, so p is left unchanged and can be painted again.
  DashboardUiState ui = p.ui;
  SetupPreviewPages pages(p, model);
  paint_dashboard(g, pc, ui, pages, nullptr, W, H);
  return pages.painted();
}

int setup_preview_height(const PreviewPaint& m) {
  float h = m.content_height;
  if (m.dialog.drawn) h = std::max(h, m.dialog.h + 80);  // 40 above and below the card
  // Rounds up and never returns less than 1. Example: content 300.2 with a 500-high dialog gives
  // max(300.2, 580) = 580.
  return std::max(1, static_cast<int>(std::ceil(h)));
}

}  // namespace ks::tray
