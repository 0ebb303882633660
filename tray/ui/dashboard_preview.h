// The preview's dashboard pages: the demo status block, the page name's channel, popover or
// modal page, and the dashboard's own frame of them over the status page, which only the
// preview paints (the live dashboard layers the same pages over its setup page).
#pragma once
#include <memory>
#include <string_view>

#include "tray/ui/bridge_pages.h"
#include "tray/ui/dashboard_frame.h"

namespace ks::tray {

struct DashboardPreview {
  std::unique_ptr<StatusBlock> block;  // null for "empty"
  DashboardUiState ui;
  BridgeState bs;
  BridgeView view;
};

// The names of the preview's dashboard pages.
bool is_dashboard_page(std::string_view name);
// Sets up the named page; false for a name that is no dashboard page.
bool prepare_dashboard_preview(std::string_view name, DashboardPreview& p);

// The preview never posts: its link holds the demo block and refuses every command.
class PreviewLink : public BridgeLink {
public:
  explicit PreviewLink(const StatusBlock* b) : b_(b) {}
  const StatusBlock* block() override { return b_; }
  uint32_t post(const CommandRequest&, std::string* refusal) override;
  bool result(uint32_t, uint32_t*, std::string*) override { return false; }

private:
  const StatusBlock* b_;
};

// The prepared preview in a dashboard frame: the status page with its meters (they belong to
// the page, under anything that lies over it) as the main page, the details panel or the
// channel page over it, then the reroute or remove page.
class DashboardPreviewPages final : public MainPage, public BridgePagePainters {
public:
  explicit DashboardPreviewPages(DashboardPreview& p) : p_(p), link_(p.view.block) {}
  void paint_page(Canvas& g, PaintContext& pc, DashboardUiState& ui, float W) override;
  float paint_over(Canvas& g, PaintContext& pc, DashboardUiState& ui, float W, float H) override;
  float paint_modal(Canvas& g, PaintContext& pc, DashboardUiState& ui, float W, float H) override;

private:
  DashboardPreview& p_;
  PreviewLink link_;
};

}  // namespace ks::tray
