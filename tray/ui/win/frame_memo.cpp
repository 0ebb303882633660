/*
 * Decides whether the setup page can be drawn from a snapshot of its inputs, and builds that
 * snapshot by copying the model and the UI state it reads into FrameInputs, so that one frame's
 * inputs can be compared with the last.
 */
#include "tray/ui/win/frame_memo.h"

namespace ks::tray {

bool frame_shows_bridge_pages(const DashboardUiState& ui) {
  // True when setup is closed, or when a modal is open that numbers below kModalConfirmOff.
  return !ui.setup_open || (ui.modal != kModalNone && ui.modal < kModalConfirmOff);
}

std::optional<FrameInputs> setup_frame_inputs(const JsonValue& model, const DashboardUiState& ui,
                                              int w, int h, int dpi, bool edit,
                                              const std::function<bool()>& lv1_running) {
  // The inputs are null whenever bridge pages show, or when the frame may shrink the window.
  if (frame_shows_bridge_pages(ui) || ui.fit_shrink) return std::nullopt;
  FrameInputs in;
  in.model = model;
  in.w = w;
  in.h = h;
  in.dpi = dpi;
  in.scroll = ui.scroll_offset;
  in.content = ui.content_height;
  in.hover = ui.hover_id;
  in.modal = ui.modal;
  in.pending = ui.pending_console;
  in.address_console = ui.address_console;
  in.message = ui.action_message.text;
  in.message_failed = ui.action_message.failed;
  in.address_message = ui.address_message;
  in.panel[0] = ui.setup_panel_open[0];
  in.panel[1] = ui.setup_panel_open[1];
  in.edit = edit;
  // LV1 is asked only for a confirm dialog, which names it.
  in.lv1 =
      ui.modal >= kModalConfirmOff && ui.modal != kModalAddress && lv1_running && lv1_running();
  return in;
}

}  // namespace ks::tray
