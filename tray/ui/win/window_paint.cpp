#include "tray/ui/win/window_paint.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "tray/services/text_utils.h"
#include "tray/ui/dialogs.h"
#include "tray/ui/setup_page.h"
#include "tray/ui/win/address_edit.h"
#include "tray/ui/win/frame_memo.h"
#include "tray/ui/win/surface_frame.h"
#include "tray/ui/win/window_geometry.h"

namespace ks::tray {

namespace {

// The back buffer and what it shows. Made once and never destroyed: at exit GDI+ may be gone
// already, so the surface is released by release_dashboard_buffer while GDI+ still runs.
struct BackBuffer {
  DibSurface surface;
  std::optional<FrameInputs> drawn;  // none when the next frame must be drawn
};
BackBuffer& back_buffer() {
  static BackBuffer* buffer = new BackBuffer;
  return *buffer;
}

// The window's main page: the setup page of the page model, with its confirm and address
// dialogs. Without a model neither is drawn.
class SetupMainPage final : public MainPage {
public:
  // `drawn`: the inputs this frame is drawn from, when it has them.
  SetupMainPage(HWND hwnd, const JsonValue* model, const FrameInputs* drawn,
                const DashboardHost& host)
      : hwnd_(hwnd), model_(model), drawn_(drawn), host_(host) {}

  void paint_page(Canvas& g, PaintContext& pc, DashboardUiState& ui, float W) override {
    if (!model_) return;
    SetupPageInputs in;
    in.action_message = from_utf8(ui.action_message.text);
    in.panel_open = {ui.setup_panel_open[0], ui.setup_panel_open[1]};
    const SetupPageResult res = paint_setup_page(g, pc, *model_, in, W);
    ui.content_height = res.content_height;
    for (int c = 0; c < 2; ++c)
      for (int s = 0; s < 8; ++s) ui.candidate_ids[c][s] = res.candidate_ids[c][s];
  }

  void paint_dialog(Canvas& g, PaintContext& pc, DashboardUiState& ui, float W, float H) override {
    if (!model_) return;
    if (ui.modal == kModalAddress) {
      AddressInputs ai;
      ai.console = std::max(ui.address_console, 0);
      ai.message = from_utf8(ui.address_message);
      ai.edit_exists = address_edit() != nullptr;
      ai.last_posted = &address_edit_last_posted();
      const AddressLayout lay = paint_address_dialog(g, pc, *model_, ai, W, H);
      set_address_edit_place(lay.edit);
      if (lay.place_changed && address_edit()) PostMessageW(hwnd_, WM_PLACE_ADDRESS_EDIT, 0, 0);
    } else {
      const bool lv1 = drawn_ ? drawn_->lv1 : host_.lv1_running && host_.lv1_running();
      paint_confirm_dialog(g, pc, *model_, {ui.modal, ui.pending_console, lv1}, W, H);
    }
  }

private:
  HWND hwnd_;
  const JsonValue* model_;
  const FrameInputs* drawn_;
  const DashboardHost& host_;
};

}  // namespace

void paint_dashboard_window(HWND hwnd, HDC hdc, const RECT& client, const DashboardHost& host,
                            std::vector<HitRegion>& regions) {
  DashboardUiState& ui = *host.ui;
  const int dpi = window_dpi(hwnd);
  const int w = client.right - client.left, h = client.bottom - client.top;
  BackBuffer& buffer = back_buffer();
  if (w <= 0 || h <= 0 || !create_dib_surface(buffer.surface, w, h)) return;

  JsonValue model;
  const bool have_model = host.page_model && host.page_model(model);
  std::optional<FrameInputs> inputs;
  if (have_model)
    inputs = setup_frame_inputs(model, ui, w, h, dpi, address_edit() != nullptr, host.lv1_running);
  if (inputs && buffer.drawn == inputs) {
    if (host.bridge_painters) host.bridge_painters->begin_frame();  // every paint is a frame
    copy_dib_surface(buffer.surface, hdc);
    return;
  }
  buffer.drawn = std::move(inputs);

  SetupMainPage main(hwnd, have_model ? &model : nullptr, buffer.drawn ? &*buffer.drawn : nullptr,
                     host);
  PaintContext pc;
  const FrameFit fit =
      paint_dashboard_surface(buffer.surface, static_cast<float>(dpi) / 96.0f,
                              TextHinting::grid_fit, pc, ui, main, host.bridge_painters);
  regions = std::move(pc.regions);
  if (fit.refit) PostMessageW(hwnd, WM_FIT_CONTENT, fit.shrink ? 1 : 0, 0);
  copy_dib_surface(buffer.surface, hdc);
}

void release_dashboard_buffer() {
  BackBuffer& buffer = back_buffer();
  release_dib_surface(buffer.surface);
  buffer.drawn.reset();
}

}  // namespace ks::tray
