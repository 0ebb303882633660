// What a frame of the setup page and its dialogs is drawn from. A frame with the same inputs as
// the one in the back buffer is that picture again: the buffer is shown as it stands, and the
// window's thread does not spend a whole drawing on it 20 times a second.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tray/services/json.h"
#include "tray/ui/model/ui_state.h"

namespace ks::tray {

struct FrameInputs {
  JsonValue model;
  int w = 0, h = 0, dpi = 0;
  float scroll = 0, content = 0;  // the scroll bar is drawn from the last frame's height
  int32_t hover = 0, modal = 0, pending = -1, address_console = -1;
  std::string message, address_message;
  bool message_failed = false, panel[2] = {}, edit = false, lv1 = false;
  bool operator==(const FrameInputs&) const = default;
};

// The inputs of this frame, or none when it must be drawn whatever the last one was: the bridge
// pages read the status block live, and a frame that may shrink the window acts on it.
std::optional<FrameInputs> setup_frame_inputs(const JsonValue& model, const DashboardUiState& ui,
                                              int w, int h, int dpi, bool edit,
                                              const std::function<bool()>& lv1_running);

// Only the setup page and its confirm and address dialogs are drawn from these inputs alone.
bool frame_shows_bridge_pages(const DashboardUiState& ui);

}  // namespace ks::tray
