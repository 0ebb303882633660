// One dashboard frame over stand-in pages: what is drawn in which order, scrolled or not, which
// regions a click meets, the scroll thumb, and what the window is asked to do about its height.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tray/ui/dashboard_frame.h"
#include "tray/ui/palette.h"
#include "tray/ui/recording_canvas.h"

namespace ks::tray {
namespace {

// What the frame asked of the pages, with the canvas's scroll at each step.
struct Log {
  // Each call appends to steps and scrolls together, so index i of one always matches index i of
  // the other. The frame tests compare the two vectors position by position.
  std::vector<std::string> steps;
  std::vector<float> scrolls;
  // The cast only works because every test hands paint_dashboard a RecordingCanvas. The scroll
  // recorded is the canvas's scroll at the moment the frame called into the page.
  void add(const char* step, const RecordingCanvas& g) {
    steps.push_back(step);
    scrolls.push_back(g.scroll);
  }
};

struct Main : MainPage {
  Log& log;
  float content;
  Main(Log& l, float c) : log(l), content(c) {}
  void paint_page(Canvas& g, PaintContext& pc, DashboardUiState& ui, float W) override {
    log.add("page", static_cast<RecordingCanvas&>(g));
    pc.regions.push_back({0, 0, W, 10, 1, 1});
    // The height goes back through ui, which the frame keeps across frames. The scroll and fit
    // tests show that the clamp and the thumb use the value already stored when the frame starts.
    ui.content_height = content;
  }
  void paint_dialog(Canvas& g, PaintContext& pc, DashboardUiState&, float, float) override {
    log.add("dialog", static_cast<RecordingCanvas&>(g));
    pc.regions.push_back({0, 0, 10, 10, 3, 1});
  }
};

struct Bridge : BridgePagePainters {
  Log& log;
  float over_height = 0, modal_height = 0;
  explicit Bridge(Log& l) : log(l) {}
  // begin_frame gets no canvas, so -1 is pushed to keep scrolls aligned with steps. The comma
  // operator runs both pushes as one statement.
  void begin_frame() override { log.steps.push_back("begin"), log.scrolls.push_back(-1); }
  float paint_over(Canvas& g, PaintContext& pc, DashboardUiState&, float, float) override {
    log.add("over", static_cast<RecordingCanvas&>(g));
    pc.regions.push_back({0, 0, 10, 10, 2, 1});
    return over_height;
  }
  float paint_modal(Canvas& g, PaintContext& pc, DashboardUiState&, float, float) override {
    log.add("modal", static_cast<RecordingCanvas&>(g));
    pc.regions.push_back({0, 0, 10, 10, 4, 1});
    return modal_height;
  }
  void draw_meters(Canvas& g) override { log.add("meters", static_cast<RecordingCanvas&>(g)); }
};

// The ids come back in push order, so comparing whole vectors checks both which regions remain and
// their order.
std::vector<int32_t> ids(const PaintContext& pc) {
  std::vector<int32_t> out;
  for (const HitRegion& r : pc.regions) out.push_back(r.id);
  return out;
}

TEST(DashboardFrame, PagesInOrderWithTheirRegions) {
  struct Case {
    const char* name;
    bool setup_open;
    int32_t modal;
    std::vector<std::string> steps;
    std::vector<int32_t> regions;
    // In the table this is true only when no modal is open. A modal's or dialog's regions are in
    // unscrolled coordinates.
    bool regions_scrolled;
  } cases[] = {
      {"a page under its card",
       false,
       kModalNone,
       {"begin", "page", "over", "meters"},
       {1, 2},
       true},
      {"the setup flag keeps the card away",
       true,
       kModalNone,
       {"begin", "page", "meters"},
       {1},
       true},
      {"the reroute page takes every click",
       false,
       kModalReroute,
       {"begin", "page", "over", "modal", "meters"},
       {4},
       false},
      {"the remove page", true, 5, {"begin", "page", "modal", "meters"}, {4}, false},
      {"a confirm dialog is the main page's",
       true,
       kModalConfirmOff,
       {"begin", "page", "dialog", "meters"},
       {3},
       false},
      {"the address dialog",
       true,
       kModalAddress,
       {"begin", "page", "dialog", "meters"},
       {3},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    Main main(log, 300);
    Bridge bridge(log);
    DashboardUiState ui;
    ui.setup_open = c.setup_open;
    ui.modal = c.modal;
    RecordingCanvas g;
    PaintContext pc;
    // Every case expects id 99 to be gone, so the frame must empty pc.regions before any page
    // paints.
    pc.regions.push_back({0, 0, 1, 1, 99, 1});  // the last frame's: never met again
    paint_dashboard(g, pc, ui, main, &bridge, 600, 500);
    EXPECT_EQ(log.steps, c.steps);
    // With a modal open, only that modal's or dialog's region is left. The page and card regions
    // are dropped, so no click reaches what lies underneath.
    EXPECT_EQ(ids(pc), c.regions);
    EXPECT_EQ(ui.regions_scrolled, c.regions_scrolled);
  }
}

TEST(DashboardFrame, ScrollsThePagesAndTheMetersButNotTheThumbOrTheModal) {
  Log log;
  Main main(log, 1000);
  Bridge bridge(log);
  DashboardUiState ui;
  // A stored height of 1000 in a client 500 high allows at most 1000 - 500 = 500 of scroll, which
  // is where 9999 ends up.
  ui.content_height = 1000;  // the last frame's height, in a client 500 high
  ui.scroll_offset = 9999;   // beyond the end: the frame clamps it
  ui.modal = kModalReroute;
  RecordingCanvas g;
  PaintContext pc;
  paint_dashboard(g, pc, ui, main, &bridge, 600, 500);
  EXPECT_EQ(ui.scroll_offset, 500);
  EXPECT_EQ(log.steps, (std::vector<std::string>{"begin", "page", "over", "modal", "meters"}));
  // The modal alone is drawn at scroll 0. The page, the card and the meters all move with the
  // offset of 500. -1 is begin's placeholder.
  EXPECT_EQ(log.scrolls, (std::vector<float>{-1, 500, 500, 0, 500}));

  // The thumb: half the track long (the client shows half the content), at the track's end.
  const auto thumb = std::find_if(g.ops.begin(), g.ops.end(),
                                  [](const DrawOp& o) { return o.colour == pal::scroll_thumb; });
  ASSERT_NE(thumb, g.ops.end());
  EXPECT_EQ(thumb->scroll, 0);
  // The thumb sits 6 in from the right edge of the 600-wide client.
  EXPECT_FLOAT_EQ(thumb->x, 594);
  EXPECT_FLOAT_EQ(thumb->y, 252);
  // 252 + 246 = 498, so at full scroll the thumb ends 2 above the client's 500 bottom.
  EXPECT_FLOAT_EQ(thumb->h, 246);

  // Content that fits: no thumb, and the scroll goes back to the top.
  RecordingCanvas fits;
  // The page still reports 1000, yet the stored 400 is what counts at the start of the frame.
  // Since 400 is under 500, the offset drops to 0 and no thumb is drawn.
  ui.content_height = 400;
  paint_dashboard(fits, pc, ui, main, &bridge, 600, 500);
  EXPECT_EQ(ui.scroll_offset, 0);
  EXPECT_TRUE(std::none_of(fits.ops.begin(), fits.ops.end(),
                           [](const DrawOp& o) { return o.colour == pal::scroll_thumb; }));
}

TEST(DashboardFrame, AsksTheWindowToFitWhenTheContentGrewOrMayHaveShrunk) {
  struct Case {
    const char* name;
    float before, page, over, modal;
    int32_t modal_id;
    bool fit_shrink;
    FrameFit want;
    float content;
  } cases[] = {
      {"unchanged", 300, 300, 0, 0, kModalNone, false, {false, false}, 300},
      {"grown by a unit or less", 300, 301, 0, 0, kModalNone, false, {false, false}, 301},
      {"grown", 300, 420, 0, 0, kModalNone, false, {true, false}, 420},
      {"the channel card is taller", 300, 300, 640, 0, kModalNone, false, {true, false}, 640},
      {"the reroute panel is taller", 300, 300, 0, 720, kModalReroute, false, {true, false}, 720},
      {"shorter, and may shrink", 800, 300, 0, 0, kModalNone, true, {true, true}, 300},
      {"shorter, not asked", 800, 300, 0, 0, kModalNone, false, {false, false}, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    Main main(log, c.page);
    Bridge bridge(log);
    bridge.over_height = c.over;
    bridge.modal_height = c.modal;
    DashboardUiState ui;
    ui.content_height = c.before;
    ui.modal = c.modal_id;
    ui.fit_shrink = c.fit_shrink;
    RecordingCanvas g;
    PaintContext pc;
    // A 2000-high client keeps scrolling out of the way, so only the fit decision is tested.
    const FrameFit fit = paint_dashboard(g, pc, ui, main, &bridge, 600, 2000);
    EXPECT_EQ(fit.refit, c.want.refit);
    EXPECT_EQ(fit.shrink, c.want.shrink);
    // fit_shrink is cleared by every frame, whether or not a refit was asked for.
    EXPECT_FALSE(ui.fit_shrink) << "a frame consumes the request";
    EXPECT_EQ(ui.content_height, c.content);
  }
}

TEST(DashboardFrame, WithoutBridgePagesTheMainPageAndItsDialogsAreAll) {
  Log log;
  Main main(log, 300);
  DashboardUiState ui;
  // With no bridge and a bridge modal open, only the page is drawn. No begin, card, modal or
  // meters steps appear, yet the page's own region is still dropped.
  ui.modal = kModalReroute;  // a bridge page with nothing to draw it: the page's regions go
  RecordingCanvas g;
  PaintContext pc;
  paint_dashboard(g, pc, ui, main, nullptr, 600, 500);
  EXPECT_EQ(log.steps, (std::vector<std::string>{"page"}));
  EXPECT_TRUE(pc.regions.empty());
  ui.modal = kModalConfirmRemove;
  paint_dashboard(g, pc, ui, main, nullptr, 600, 500);
  // The log keeps growing across both calls. The second call adds the page and then the main
  // page's dialog, and only the dialog's region 3 is left.
  EXPECT_EQ(log.steps, (std::vector<std::string>{"page", "page", "dialog"}));
  EXPECT_EQ(ids(pc), (std::vector<int32_t>{3}));
}

}  // namespace
}  // namespace ks::tray
