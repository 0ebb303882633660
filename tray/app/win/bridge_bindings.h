// The bridge pages in the live dashboard: the details panel or the channel page over the setup
// page, the reroute and remove pages, painted from the shown console's status block, and their
// clicks posted into that block's ring through the status link. The frame timer latches clips,
// scans the signal and follows the meter rate for them.
#pragma once

#include <cstdint>

#include "tray/ui/bridge_dispatch.h"
#include "tray/ui/bridge_link.h"
#include "tray/ui/bridge_pages.h"
#include "tray/ui/bridge_state.h"
#include "tray/ui/shell/shell_actions.h"
#include "tray/ui/win/dashboard_window.h"

namespace ks::tray {

struct TrayProgram;

class BridgePages final : public BridgePagePainters {
public:
  explicit BridgePages(TrayProgram& p);

  // What the pages show beside the block, as of this moment.
  BridgeView view();
  // The same, and the dashboard's active console set to the one the status link shows.
  BridgeView view(DashboardUiState& ui);

  void begin_frame() override;
  float paint_over(Canvas& g, PaintContext& pc, DashboardUiState& ui, float W, float H) override;
  float paint_modal(Canvas& g, PaintContext& pc, DashboardUiState& ui, float W, float H) override;
  void draw_meters(Canvas& g) override;

  // The frame timer's tick (50 ms): clips latched, the signal scanned every 500 ms and the
  // meter rate measured over each second.
  void frame_tick();

  // The clip history the pages and the tray menu show.
  ClipHistory& clips() { return bs_.clips; }
  const BridgeState& state() const { return bs_; }
  // The pages' share of the dashboard's click dispatch.
  BridgePageClicks& clicks() { return clicks_; }

private:
  TrayProgram& p_;
  StatusLinkBridge link_;
  BridgeState bs_;
  BridgeClicks clicks_{bs_, link_};
};

}  // namespace ks::tray
