// One frame of the dashboard, composed the same way in the window and in the page preview: the
// main page, what lies over it, the scroll thumb, the modal page, then the meters.
#pragma once
#include "tray/ui/canvas.h"
#include "tray/ui/kit.h"
#include "tray/ui/model/ui_state.h"

namespace ks::tray {

// The page a frame begins with, and the dialogs (modal 10 and above) that belong to it.
class MainPage {
public:
  virtual ~MainPage() = default;
  // Drawn under the scroll translation; sets `ui.content_height` when it draws.
  virtual void paint_page(Canvas&, PaintContext&, DashboardUiState& ui, float W) = 0;
  // Drawn unscrolled over everything before it, the page's regions already given up.
  virtual void paint_dialog(Canvas&, PaintContext&, DashboardUiState&, float /*W*/, float /*H*/) {}
};

// Where the bridge pages' painters plug into the frame. Over the main page, while the setup flag
// is clear, the details panel or the channel page; then the modal pages these painters own
// (reroute page, remove page); last the meters they placed. Without them the main page and its
// dialogs are the only pages.
class BridgePagePainters {
public:
  virtual ~BridgePagePainters() = default;
  // A new frame: the meters placed by the last one are forgotten.
  virtual void begin_frame() {}
  // Drawn over the main page under the scroll translation; returns the content height it needs
  // (0 when nothing is drawn).
  virtual float paint_over(Canvas&, PaintContext&, DashboardUiState&, float /*W*/, float /*H*/) {
    return 0;
  }
  // Returns the window height the modal page needs (0: any): the window grows to it.
  virtual float paint_modal(Canvas&, PaintContext&, DashboardUiState&, float /*W*/, float /*H*/) {
    return 0;
  }
  // The meters the painters of this frame placed, drawn last under the scroll translation.
  virtual void draw_meters(Canvas&) {}
};

// What the window must do about its height after a frame.
struct FrameFit {
  bool refit = false;   // the content grew by more than a unit, or may have shrunk
  bool shrink = false;  // the window may become shorter
};

// One frame in a client W x H units: regions in `pc` (a modal page's replace the pages'), the
// scroll clamped to the content, `ui.fit_shrink` consumed.
FrameFit paint_dashboard(Canvas& g, PaintContext& pc, DashboardUiState& ui, MainPage& main,
                         BridgePagePainters* bridge, float W, float H);

}  // namespace ks::tray
