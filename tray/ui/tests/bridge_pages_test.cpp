// The bridge pages through the recording canvas: hit regions by state and the geometry the
// pages fix (grid columns and cells, card and popover placement, reroute grid, details rows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "tray/services/text_utils.h"
#include "tray/ui/bridge_pages.h"
#include "tray/ui/command_ids.h"
#include "tray/ui/dashboard_preview.h"
#include "tray/ui/lookups.h"
#include "tray/ui/recording_canvas.h"
#include "tray/ui/tests/support/bridge_fixture.h"

namespace ks::tray {
namespace {

// Returns the first region with the id, or null when no region has it.
const HitRegion* region(const PaintContext& pc, int32_t id) {
  for (const HitRegion& r : pc.regions)
    if (r.id == id) return &r;
  return nullptr;
}
// Matches only a whole drawn text exactly, not a part of one.
bool has_text(const RecordingCanvas& g, const std::u16string& t) {
  const auto texts = g.texts();
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

// Bundles a fixture block, UI state, bridge state, view, recording canvas and paint context, with
// the view pointing at the fixture's block. The helpers clear regions before painting because the
// pages append to pc.regions.
struct Page {
  test::BridgeFixture f;
  DashboardUiState ui;
  BridgeState bs;
  BridgeView v;
  RecordingCanvas g;
  PaintContext pc;
  Page() { v.block = &f.b(); }
  float status(float W) {
    pc.regions.clear();
    return paint_status_page(g, pc, v, ui, bs, W);
  }
  // The status page is painted first so bs holds the grid's cell width and top, which the channel
  // card is placed against. Its regions are then dropped before the card paints.
  void channel(int ch, float W = 976, float H = 1100) {
    status(W);
    pc.regions.clear();
    ui.selected_channel = ch;
    paint_channel_detail(g, pc, v, ui, bs, f.link(), W, H);
  }
};

// Column counts change between 834 and 835 and between 1642 and 1643, and 600 still gives 4. Cell
// width and each checked cell's region must match the layout formula, with the grid at 171.
TEST(StatusPage, GridColumnsAndCellsFollowTheWidth) {
  const struct {
    float W;
    int cols;
  } cases[] = {{834, 4}, {835, 8}, {1642, 8}, {1643, 16}, {600, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.W);
    Page p;
    p.f.b().watch_count = 64;
    // Channels 8 to 63 are patched to group A inputs 1 to 56.
    for (int ch = 8; ch < 64; ++ch) p.f.patch(ch, "A", uint32_t(ch - 7));
    p.status(c.W);
    EXPECT_EQ(p.bs.columns, c.cols);
    const float cw = (c.W - 32 - 5.0f * float(c.cols - 1)) / float(c.cols);
    EXPECT_FLOAT_EQ(p.bs.cell_w, cw);
    // 171 is 92 for the top of the notices, plus 36 for the tools row, plus 43 for the group
    // chips.
    EXPECT_FLOAT_EQ(p.bs.grid_top, 171);  // no notices
    // Checks the first cell, the last of the first row, the first of the second row and channel
    // 63.
    for (int ch : {0, c.cols - 1, c.cols, 63}) {
      const HitRegion* r = region(p.pc, kDashChannel + ch);
      ASSERT_NE(r, nullptr) << ch;
      EXPECT_FLOAT_EQ(r->x, 16 + float(ch % c.cols) * (cw + 5));
      EXPECT_FLOAT_EQ(r->y, 171 + float(ch / c.cols) * 83);
      EXPECT_FLOAT_EQ(r->h, 78);
    }
    // No cell region exists at index kChannelCells.
    EXPECT_EQ(region(p.pc, kDashChannel + kChannelCells), nullptr);
  }
}

// A cell's gain, its unit and the MUTE and 48V badges never cover each other, down to the
// narrowest cell; where the gain row has no room for MUTE it moves up to the name's row, and
// the name stops before it.
TEST(StatusPage, CellBadgesNeverCoverTheGainOrTheName) {
  const struct {
    float W;
    double gain;
    bool phantom, muted;
  } cases[] = {
      {835, 23.0, false, true}, {835, -3.0, true, true}, {835, 45.5, true, false},
      {976, 23.0, false, true}, {976, -3.0, true, true}, {600, -3.0, true, true},
      {1642, -3.0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.W << " " << c.gain << " 48V " << c.phantom << " mute " << c.muted);
    Page p;
    p.f.b().version = kStatusLayoutVersion;
    p.f.b().watch_count = 1;
    p.f.patch(0, "A", 4, true, c.gain);
    // A long name forces the name row to compete with a MUTE badge that moves up.
    std::strcpy(p.f.b().channel_name[0], "Vox BV 3 long name");
    p.f.b().phantom[0] = c.phantom;
    p.f.b().mute_state[0] = c.muted;
    p.status(c.W);
    const float cell_x = 16, cell_right = 16 + p.bs.cell_w;
    struct Span {
      std::u16string what;
      float x0, x1, y;
    };
    std::vector<Span> spans;  // what the cell shows on its name and gain rows
    bool mute = false, badge48 = false;
    for (const DrawOp& o : p.g.ops) {
      // The name and gain rows of the one cell.
      if (o.y < p.bs.grid_top + 20 || o.y > p.bs.grid_top + 60) continue;
      // The MUTE badge is recognised by its background fill colour, and a round stroke in pal::bad
      // is taken as the 48V badge.
      if (o.kind == DrawOp::k_round_fill && o.colour == 0xFF361A1D) {
        spans.push_back({u"MUTE badge", o.x, o.x + o.w, o.y});
        mute = true;
      } else if (o.kind == DrawOp::k_round_stroke && o.colour == pal::bad) {
        spans.push_back({u"48V badge", o.x, o.x + o.w, o.y});
        badge48 = true;
      } else if (o.kind == DrawOp::k_text && o.text != u"MUTE" && o.text != u"48V") {
        // Text extent uses the recording canvas's fixed per-character width, capped by the box
        // width the text was given.
        const float tw = RecordingCanvas::char_width(o.font) * float(o.text.size());
        spans.push_back({o.text, o.x, o.x + std::min(tw, o.w), o.y});
      }
    }
    EXPECT_EQ(mute, c.muted);
    EXPECT_EQ(badge48, c.phantom);
    ASSERT_GE(spans.size(), 2u);
    for (size_t i = 0; i < spans.size(); ++i) {
      EXPECT_GE(spans[i].x0, cell_x) << to_utf8(spans[i].what);
      EXPECT_LE(spans[i].x1, cell_right) << to_utf8(spans[i].what);
      for (size_t j = i + 1; j < spans.size(); ++j) {
        const Span &a = spans[i], &b = spans[j];
        // Spans within 8 px of each other vertically share a row and must not overlap in x.
        if (std::fabs(a.y - b.y) > 8) continue;  // other rows
        EXPECT_TRUE(a.x1 <= b.x0 || b.x1 <= a.x0)
            << to_utf8(a.what) << " [" << a.x0 << "," << a.x1 << "] covers " << to_utf8(b.what)
            << " [" << b.x0 << "," << b.x1 << "]";
      }
    }
  }
}

TEST(StatusPage, ContentHeightMatchesTheDashboardRule) {
  Page p;
  p.f.b().watch_count = 64;
  // The footer hints wrap at 976 and take two lines; the page is as tall as the rule says for
  // the lines it took.
  for (float W : {976.0f, 1900.0f}) {
    const float h = p.status(W);
    // Hint lines are 2 at 976 and 1 at 1900, and the returned height must round to
    // dashboard_height for the same width and line count.
    EXPECT_EQ(p.bs.hint_lines, W < 1000 ? 2u : 1u);
    EXPECT_EQ(int(std::lround(h)), dashboard_height(-1, W, p.bs.hint_lines));
  }
}

// Each row sets the block flags and view facts and expects one pill text. The rows show that the
// starting check flips between 19999 and 20000 ms of uptime.
TEST(StatusPage, PillTable) {
  struct Case {
    bool block, loaded, answering, degraded, too_old;
    int problems;
    uint32_t decision;
    bool lv1;
    int32_t uptime;
    const char16_t* text;
  } cases[] = {
      {true, true, true, false, false, 0, 0, true, 60000, u"Linked"},
      {true, true, true, false, false, 1, 0, true, 60000, u"Attention"},
      {true, true, true, true, false, 0, 0, true, 60000, u"Attention"},
      {true, true, true, false, true, 0, 0, true, 60000, u"Attention"},
      {true, true, false, false, false, 0, 4, true, 60000, u"Choose the console in Setup"},
      {true, true, false, false, false, 0, 0, true, 60000, u"Desk unreachable"},
      {true, false, true, false, false, 0, 0, true, 60000, u"No card assigned"},
      {false, false, false, false, false, 0, 0, true, 19999, u"Starting\u2026"},
      {false, false, false, false, false, 0, 0, true, 20000, u"Module not loaded"},
      {false, false, false, false, false, 0, 0, false, -1, u"Not running"},
  };
  for (const Case& c : cases) {
    test::BridgeFixture f;
    f.b().lv1_loaded = c.loaded, f.b().desk_answering = c.answering, f.b().degraded = c.degraded;
    f.b().discovery_decision = c.decision;
    BridgeView v;
    v.block = c.block ? &f.b() : nullptr;
    v.too_old = c.too_old, v.problems = c.problems, v.lv1_running = c.lv1,
    v.lv1_uptime_ms = c.uptime;
    // Only the text is compared; colour and the linked flag are not checked here.
    EXPECT_EQ(std::u16string(status_pill(v).text), c.text);
  }
}

TEST(StatusPage, PillFactsWhileLinkedAndTheProblemsNotice) {
  // The meter rate shows from 1 to 199 frames a second, and only while linked.
  const struct {
    int problems, hz;
    const char16_t* pill;
  } cases[] = {
      {0, 20, u"Linked \u00b7 8 preamps \u00b7 20 Hz"},
      {0, 5, u"Linked \u00b7 8 preamps \u00b7 05 Hz"},
      {0, 199, u"Linked \u00b7 8 preamps \u00b7 199 Hz"},
      {0, 200, u"Linked \u00b7 8 preamps"},
      {0, 0, u"Linked \u00b7 8 preamps"},
      {2, 20, u"Attention"},
  };
  // A sample fault line that the problems notice must repeat after the count.
  const std::u16string fault = u"12:00:01 [nat] ACCESS VIOLATION at 0x00007FF6 in the meter thread";
  for (const auto& c : cases) {
    Page p;
    p.v.problems = c.problems;
    p.v.last_fault = fault;
    p.bs.meter_rate.hz = c.hz;
    p.status(976);
    EXPECT_TRUE(has_text(p.g, c.pill)) << c.hz;
    // The count, then the last fault line the log scan kept.
    EXPECT_EQ(has_text(p.g, u"2 problem(s) in the log \u2014 " + fault), c.problems == 2);
  }
  // With no fault text, the notice is the count alone, with no dash.
  Page p;
  p.v.problems = 1;
  p.status(976);
  EXPECT_TRUE(has_text(p.g, u"1 problem(s) in the log"));
}

// No tabs without both_alive, and both tabs with it. The details pill's region exists either way
// and sits at y 29.
TEST(StatusPage, ConsoleTabsOnlyWhenBothBlocksAreAliveAndEmptyStates) {
  Page p;
  p.status(976);
  EXPECT_EQ(region(p.pc, kDashShowConsole), nullptr);
  ASSERT_NE(region(p.pc, kDashToggleDetails), nullptr);
  EXPECT_FLOAT_EQ(p.bs.details_button[1], 29);
  p.v.both_alive = true;
  p.status(976);
  EXPECT_NE(region(p.pc, kDashShowConsole), nullptr);
  EXPECT_NE(region(p.pc, kDashShowConsole + 1), nullptr);
  // Empty states: the card not assigned, LV1 starting, LV1 without the module, LV1 closed.
  const struct {
    bool block, lv1;
    int32_t uptime;
    int32_t id;
  } cases[] = {{true, true, 60000, kDashOpenSetup},
               {false, true, 5000, kDashNone},
               {false, true, 60000, kDashDiagnostics},
               {false, false, -1, kDashStartLv1}};
  // Each empty state clears lv1_loaded so no grid is drawn, then expects its button's region. The
  // starting case must show neither the diagnostics button nor the start button.
  for (const auto& c : cases) {
    Page e;
    e.f.b().lv1_loaded = 0;
    e.v.block = c.block ? &e.f.b() : nullptr;
    e.v.lv1_running = c.lv1, e.v.lv1_uptime_ms = c.uptime;
    e.status(976);
    EXPECT_EQ(region(e.pc, kDashChannel), nullptr);
    if (c.id == kDashNone) {
      EXPECT_EQ(region(e.pc, kDashDiagnostics), nullptr);
      EXPECT_EQ(region(e.pc, kDashStartLv1), nullptr);
    } else {
      EXPECT_NE(region(e.pc, c.id), nullptr) << c.id;
    }
  }
}

// 48V on channels 1 and 4, a clip latched on 3 and signal on 0 to 2. Filter 3 (48V) leaves only
// channels 1 and 4 undimmed, so 6 of the 8 cell meters are flagged; the overall meter carries 0.
TEST(StatusPage, FilterCountsAndDimmedCells) {
  Page p;
  p.f.b().phantom[1] = p.f.b().phantom[4] = 1;
  p.bs.clips.latch[3] = 1;
  p.bs.signal.mask = 0b111;
  p.ui.view_filter = 3;
  p.status(976);
  EXPECT_TRUE(has_text(p.g, u"All  8"));
  EXPECT_TRUE(has_text(p.g, u"Signal  3"));
  EXPECT_TRUE(has_text(p.g, u"Clipped  1"));
  EXPECT_TRUE(has_text(p.g, u"48V  2"));
  ASSERT_NE(region(p.pc, kDashClearClips), nullptr);  // clips to clear
  int dimmed = 0;
  for (const MeterOverlay& m : p.bs.meters) dimmed += m.highlight;
  EXPECT_EQ(dimmed, 6);                            // every watched cell but the two with 48V
  EXPECT_NE(region(p.pc, kDashChannel), nullptr);  // dimmed cells stay clickable
}

// Each state lists the controls whose regions must exist and those that must not. The x32 case
// sets active_console to 1 and expects no mode or reroute controls.
TEST(ChannelPage, RegionsByChannelState) {
  struct State {
    bool prot, phantom, amp, unpatched, x32;
  };
  struct Case {
    const char* name;
    State s;
    std::vector<int32_t> present, absent;
  } cases[] = {
      {"plain",
       {false, false, true, false, false},
       {kDashCloseChannel, kDashModeMono, kDashModeStereo, kDashModeMidSide, kDashReroute,
        kDashGainDown, kDashGainUp, kDashPhantomOn, kDashProtect},
       {kDashPhantomOff}},
      {"48V on",
       {false, true, true, false, false},
       {kDashPhantomOff},
       {kDashPhantomOn, kDashProtect}},
      {"protected off",
       {true, false, true, false, false},
       {kDashProtect},
       {kDashPhantomOff, kDashPhantomOn}},
      {"protected on",
       {true, true, true, false, false},
       {kDashPhantomOff, kDashProtect},
       {kDashPhantomOn}},
      {"no head amp",
       {false, false, false, false, false},
       {kDashModeMono, kDashReroute},
       {kDashGainDown, kDashGainUp, kDashPhantomOff, kDashPhantomOn, kDashProtect}},
      {"unpatched",
       {false, false, false, true, false},
       {kDashReroute},
       {kDashModeMono, kDashModeStereo, kDashModeMidSide}},
      {"x32",
       {false, false, true, false, true},
       {kDashCloseChannel, kDashGainDown},
       {kDashModeMono, kDashModeStereo, kDashModeMidSide, kDashReroute}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page p;
    if (c.s.unpatched)
      p.f.patch(2, "OFF", 0, false);
    else
      p.f.patch(2, "LCL", 3, c.s.amp);
    p.f.b().is_protected[2] = c.s.prot;
    p.f.b().phantom[2] = c.s.phantom;
    p.v.active_console = c.s.x32 ? 1 : 0;
    p.channel(2);
    for (int32_t id : c.present) EXPECT_NE(region(p.pc, id), nullptr) << id;
    for (int32_t id : c.absent) EXPECT_EQ(region(p.pc, id), nullptr) << id;
    // The protected-socket warning must appear exactly when the socket is protected and 48V is on.
    const bool warned = has_text(
        p.g,
        u"48V is on at a protected socket \u2014 switched at the desk, not by Kestrune. The latch cannot stop the console's own button. OFF cuts it and clears this.");
    EXPECT_EQ(warned, c.s.prot && c.s.phantom);
  }
}

TEST(ChannelPage, TheGainRowExplainsOnlyWhatTheLegHas) {
  // LCL 1 + 2 as a pair; the range line belongs to a leg that drives its amp, the no-amp text to
  // a source without one.
  const std::u16string range = u"\u22123.0 \u2026 45.5 \u00b7 step 0.50";
  const struct {
    const char* name;
    uint8_t lead_mode, follow_mode;
    bool amp;
    int ch;
    bool range_shown, no_amp_shown;
  } cases[] = {
      {"mono", 0, 0, true, 1, true, false},
      {"leading leg", 1, 2, true, 0, true, false},
      {"following leg", 1, 2, true, 1, false, false},
      {"following M/S leg", 3, 4, true, 1, false, false},
      {"no head amp", 0, 0, false, 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page p;
    // Channel 1 is patched to LCL 2. lead_mode goes to channel 0 and follow_mode to channel 1, and
    // ch picks which channel's card is shown.
    p.f.patch(1, "LCL", 2, c.amp);
    p.f.b().link_mode[0] = c.lead_mode;
    p.f.b().link_mode[1] = c.follow_mode;
    p.channel(c.ch);
    EXPECT_EQ(has_text(p.g, range), c.range_shown);
    EXPECT_EQ(has_text(p.g, u"No head amp on this source."), c.no_amp_shown);
    // Gain-up exists whenever the source has a head amp, even on a following leg that shows no
    // range line.
    EXPECT_EQ(region(p.pc, kDashGainUp) != nullptr, c.amp);
  }
}

// The header's one line holds the source, the group's name, the link box and, reaching up from
// the line below, the 48V badge, with the close button at the end: the name gives way to
// whatever else is shown, and nothing overlaps.
TEST(ChannelPage, HeaderNameGivesWayToTheLinkBoxBadgeAndCloseButton) {
  struct Case {
    const char* name;
    uint8_t link;
    bool phantom;
  } cases[] = {{"mono", 0, false},
               {"mono, 48V", 0, true},
               {"M/S, 48V", 3, true},
               {"left leg", 1, false},
               {"left leg, 48V", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page p;
    p.f.patch(4, "A", 1);
    p.f.b().link_mode[4] = c.link;
    p.f.b().phantom[4] = c.phantom;
    // Status is painted for the grid geometry, then its ops and regions are dropped, so only the
    // card's draws are inspected.
    p.status(976);
    p.g.ops.clear();
    p.pc.regions.clear();
    p.ui.selected_channel = 4;
    paint_channel_detail(p.g, p.pc, p.v, p.ui, p.bs, p.f.link(), 976, 1100);
    const DrawOp* name = nullptr;
    const DrawOp* link = nullptr;
    const DrawOp* badge = nullptr;
    for (const DrawOp& op : p.g.ops) {
      // The name is the first text with the AES50 prefix, which group_label("A") must equal in
      // full when nothing else competes. The link box is found by its accent stroke and the badge
      // by a pal::bad stroke.
      if (!name && op.kind == DrawOp::k_text && op.text.rfind(u"AES50", 0) == 0) name = &op;
      if (!link && op.kind == DrawOp::k_round_stroke && op.colour == pal::accent) link = &op;
      if (!badge && op.kind == DrawOp::k_round_stroke && op.colour == pal::bad) badge = &op;
    }
    const HitRegion* close = region(p.pc, kDashCloseChannel);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(close, nullptr);
    ASSERT_EQ(link != nullptr, c.link != 0);
    ASSERT_EQ(badge != nullptr, c.phantom);
    // What the name takes: its drawn (perhaps shortened) text, never more than its box.
    const float name_end = name->x + std::min(name->w, text_width(p.g, name->text, name->font));
    EXPECT_LE(name_end, close->x);
    if (!link && !badge) {
      EXPECT_EQ(name->text, std::u16string(group_label("A"))) << "room for the whole name";
    }
    if (link) {
      EXPECT_LE(name_end, link->x);
      EXPECT_LE(link->x + link->w, close->x);
    }
    if (badge) {
      EXPECT_LE(name_end, badge->x);
      if (link) {
        EXPECT_LE(link->x + link->w, badge->x);
      }
    }
  }
}

TEST(ChannelPage, GainAtTheEndsOfTheRangeDisablesThatStep) {
  Page p;
  // 45.5 is the top of the fixture's range, so gain-up disappears while gain-down stays.
  p.f.b().gain_db[2] = 45.5;
  p.channel(2);
  EXPECT_EQ(region(p.pc, kDashGainUp), nullptr);
  EXPECT_NE(region(p.pc, kDashGainDown), nullptr);
  Page q;
  q.f.b().gain_db[2] = -3;
  q.channel(2);
  EXPECT_EQ(region(q.pc, kDashGainDown), nullptr);
  // At the bottom of the range, the gain is drawn with a Unicode minus sign, not a hyphen.
  EXPECT_TRUE(has_text(q.g, u"\u22123.0"));
}

TEST(ChannelPage, CardIsPlacedAgainstItsCellAndNothingBeyondTheWatchCount) {
  Page p;
  p.channel(2, 976, 1100);
  const HitRegion* close = region(p.pc, kDashCloseChannel);
  ASSERT_NE(close, nullptr);
  const float cx = 16 + 2 * (p.bs.cell_w + 5);
  // The expected place comes from place_popover with the cell's left and centre x, grid top 171
  // and a 300 × 100 card in a 976 × 1100 window.
  const PopoverPlace want =
      place_popover(cx, cx + p.bs.cell_w / 2, 171, 300, 100, 976, 1100, p.bs.cell_w);
  EXPECT_EQ(want.side, 1);
  EXPECT_FLOAT_EQ(close->x, want.x + 300 - 34);  // 24 x 24 at the card's top right
  EXPECT_FLOAT_EQ(close->y, want.y + 12 + 4);
  Page q;
  q.status(976);
  q.pc.regions.clear();
  q.ui.selected_channel = 8;  // the watch count is 8
  paint_channel_detail(q.g, q.pc, q.v, q.ui, q.bs, q.f.link(), 976, 900);
  // A channel beyond the watch count paints nothing and adds no region.
  EXPECT_TRUE(q.pc.regions.empty());
}

// A window shorter than the card leaves its top above the page; the room the card says it needs
// holds all of it, for the channel page and for the link popover alike.
TEST(ChannelPage, TheRoomItNeedsHoldsTheWholeCard) {
  for (bool popover : {false, true}) {
    SCOPED_TRACE(popover);
    Page p;
    p.ui.link_popover_open = popover;
    p.ui.link_op = 1;
    p.status(628);
    p.ui.selected_channel = 0;
    // Painting into 200 returns the height the card needs. Repainting at that height must return
    // the same value and keep every region at least 8 px inside it.
    const float need = paint_channel_detail(p.g, p.pc, p.v, p.ui, p.bs, p.f.link(), 628, 200);
    ASSERT_GT(need, 200);
    p.pc.regions.clear();
    EXPECT_FLOAT_EQ(paint_channel_detail(p.g, p.pc, p.v, p.ui, p.bs, p.f.link(), 628, need), need);
    ASSERT_FALSE(p.pc.regions.empty());
    for (const HitRegion& r : p.pc.regions) {
      EXPECT_GE(r.y, 8) << r.id;
      EXPECT_LE(r.y + r.h, need - 8) << r.id;
    }
  }
  Page none;
  none.ui.selected_channel = 8;  // beyond the watch count
  // A channel beyond the watch count needs no room, and the call returns 0.
  EXPECT_EQ(
      paint_channel_detail(none.g, none.pc, none.v, none.ui, none.bs, none.f.link(), 628, 300), 0);
}

// Channel 2 has 48V and channel 3 is protected, so linking forces choice 1 and offers only confirm
// and close. Without the protection, both 48V answers are offered and the choice stays 0.
TEST(LinkPopover, ProtectedPartnerForcesSwitchingOffFirst) {
  Page p;
  p.f.b().phantom[2] = 1;
  p.f.b().is_protected[3] = 1;
  p.ui.link_popover_open = true;
  p.ui.link_op = 1;
  p.channel(2);
  EXPECT_EQ(p.ui.link_phantom_choice, 1);
  EXPECT_TRUE(has_text(p.g, u"48V off at LCL 3, then link"));
  EXPECT_NE(region(p.pc, kDashConfirmPopover), nullptr);
  EXPECT_NE(region(p.pc, kDashClosePopover), nullptr);
  // 48V differs without protection: the two answers.
  Page q;
  q.f.b().phantom[2] = 1;
  q.ui.link_popover_open = true;
  q.ui.link_op = 1;
  q.channel(2);
  EXPECT_NE(region(q.pc, kDashLinkPhantomOff), nullptr);
  EXPECT_NE(region(q.pc, kDashLinkPhantomOn), nullptr);
  EXPECT_EQ(q.ui.link_phantom_choice, 0);
}

TEST(ReroutePage, GridColumnsByInnerWidthAndButtons) {
  EXPECT_EQ(reroute_columns(600), 8);
  EXPECT_EQ(reroute_columns(599), 4);
  // The page's inner width is W minus 76 (32 margin plus 44), so W 676 gives 600 and 8 columns,
  // while 675 gives 4.
  for (float W : {676.0f, 675.0f}) {  // inner width 600 and 599
    Page p;
    p.ui.modal = kModalReroute;
    p.ui.reroute_channel = 2;
    // A 4-byte copy moves the three letters and their terminating NUL.
    std::memcpy(p.ui.reroute_group, "LCL", 4);
    std::memcpy(p.f.b().input_list_group, "LCL", 4);
    p.f.b().input_list_count = 10;
    for (uint16_t i = 0; i < 10; ++i) p.f.b().input_list[i].input = uint16_t(i + 1);
    paint_reroute_page(p.g, p.pc, p.v, p.ui, p.bs, p.f.link(), W, 1200);
    const int cols = W == 676.0f ? 8 : 4;
    const HitRegion* first = region(p.pc, kDashRerouteInput);
    const HitRegion* wrap = region(p.pc, kDashRerouteInput + cols);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(wrap, nullptr);
    EXPECT_FLOAT_EQ(wrap->x, first->x);
    // Listed inputs wrap after cols, and rows are 65 apart.
    EXPECT_FLOAT_EQ(wrap->y, first->y + 65);
    EXPECT_FLOAT_EQ(first->w, (W - 32 - 44 - 5.0f * float(cols - 1)) / float(cols));
    ASSERT_NE(region(p.pc, kDashRepatch), nullptr);
    // With no input picked, Repatch has a region but is disabled.
    EXPECT_EQ(region(p.pc, kDashRepatch)->enabled, 0);  // nothing picked
    EXPECT_NE(region(p.pc, kDashUnroute), nullptr);
    // cell_inputs holds one entry per listed input.
    EXPECT_EQ(p.bs.cell_inputs.size(), 10u);
  }
  Page u;
  u.f.patch(2, "OFF", 0, false);
  u.ui.modal = kModalReroute;
  u.ui.reroute_channel = 2;
  paint_reroute_page(u.g, u.pc, u.v, u.ui, u.bs, u.f.link(), 976, 900);
  EXPECT_EQ(region(u.pc, kDashUnroute), nullptr);  // an unpatched strip has nothing to unroute
  EXPECT_TRUE(has_text(u.g, u"No inputs listed for this group."));
}

TEST(ReroutePage, NotesForThePickedInput) {
  Page p;
  p.ui.modal = kModalReroute;
  p.ui.reroute_channel = 2;
  std::memcpy(p.ui.reroute_group, "LCL", 4);
  std::memcpy(p.f.b().input_list_group, "LCL", 4);
  p.f.b().input_list_count = 2;
  p.f.b().input_list[0] = {};
  p.f.b().input_list[0].input = 5;  // feeds channel 5 (index 4), no head amp, protected, 48V on
  p.f.b().input_list[0].phantom = 1;
  p.f.b().input_list[0].is_protected = 1;
  p.ui.reroute_input = 5;
  paint_reroute_page(p.g, p.pc, p.v, p.ui, p.bs, p.f.link(), 976, 1400);
  const auto texts = p.g.texts();
  auto starts = [&](const char16_t* prefix) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::u16string& t) { return t.rfind(prefix, 0) == 0; });
  };
  // Notes are matched by prefix because their text continues past the part the test fixes.
  EXPECT_TRUE(starts(u"48V on this strip changes. It reads off now and will read on after"));
  EXPECT_TRUE(starts(u"LCL 5 also feeds channel 05."));
  EXPECT_TRUE(starts(u"LCL 5 is protected."));
  EXPECT_TRUE(starts(u"LCL 5 has no head amp."));
  EXPECT_TRUE(starts(u"Kestrune does not copy this channel's gain or 48V"));
  EXPECT_TRUE(has_text(p.g, u"Repatch 03 \u2192 LCL 5"));
  // Once an input is picked, Repatch becomes enabled.
  EXPECT_EQ(region(p.pc, kDashRepatch)->enabled, 1);
}

// The strip's source today and the picked input as two cards below the notes: only the picked
// one is outlined in the accent and ringed, and each says what its input is.
TEST(ReroutePage, TheCardsMarkOnlyThePickedInput) {
  const struct {
    uint16_t pick;
    std::vector<std::u16string> shown, absent;
  } cases[] = {
      {0,
       {u"03 \u2190 LCL 3", u"local XLR", u"Snare", u"48V off", u"20.0", u"Pick an input above"},
       {u"\u2014 unnamed at the desk", u"no head amp"}},
      // No head amp, protected, 48V on, no name.
      {5,
       {u"03 \u2190 LCL 3", u"03 \u2190 LCL 5", u"48V", u"no head amp",
        u"\u2014 unnamed at the desk"},
       {u"Pick an input above"}},
      // A head amp with its gain, 48V off, named.
      {6,
       {u"03 \u2190 LCL 6", u"Sax", u"\u22123.5", u"dB"},
       {u"no head amp", u"Pick an input above"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pick);
    Page p;
    p.ui.modal = kModalReroute;
    p.ui.reroute_channel = 2;
    std::memcpy(p.ui.reroute_group, "LCL", 4);
    std::memcpy(p.f.b().input_list_group, "LCL", 4);
    std::memcpy(p.f.b().channel_name[2], "Snare", 6);
    p.f.b().input_list_count = 2;
    ListedInput& a = p.f.b().input_list[0];
    a = {};
    a.input = 5, a.phantom = 1, a.is_protected = 1;
    ListedInput& s = p.f.b().input_list[1];
    s = {};
    s.input = 6, s.has_head_amp = 1, s.gain_valid = 1, s.gain_db = -3.5;
    std::memcpy(s.name, "Sax", 4);
    p.ui.reroute_input = c.pick;
    paint_reroute_page(p.g, p.pc, p.v, p.ui, p.bs, p.f.link(), 976, 1400);
    for (const auto& t : c.shown) EXPECT_TRUE(has_text(p.g, t)) << to_utf8(t);
    for (const auto& t : c.absent) EXPECT_FALSE(has_text(p.g, t)) << to_utf8(t);

    // The two cards: 52 high, side by side, then their outlines and the ring.
    std::vector<DrawOp> cards, outlines, rings;
    for (const DrawOp& op : p.g.ops) {
      // Cards are picked out by radius 5 and height 52, and outlines by radius 5 and height 51.
      // The ring around the picked card is 1 px larger on every side, with radius 6 and height 54.
      if (op.kind == DrawOp::k_round_fill && op.r == 5 && op.h == 52) cards.push_back(op);
      if (op.kind == DrawOp::k_round_stroke && op.r == 5 && op.h == 51) outlines.push_back(op);
      if (op.colour == pal::pick_ring) rings.push_back(op);
    }
    ASSERT_EQ(cards.size(), 2u);
    ASSERT_EQ(outlines.size(), 2u);
    // The two cards share a row, and the first ends before the second begins.
    EXPECT_EQ(cards[0].y, cards[1].y);
    EXPECT_LT(cards[0].x + cards[0].w, cards[1].x);
    EXPECT_EQ(outlines[0].colour, pal::card_line);  // today's source is never marked
    EXPECT_EQ(outlines[1].colour, c.pick ? pal::accent : pal::card_line);
    if (!c.pick) {
      EXPECT_TRUE(rings.empty());
      continue;
    }
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].kind, DrawOp::k_round_stroke);
    EXPECT_FLOAT_EQ(rings[0].x, cards[1].x - 1);
    EXPECT_FLOAT_EQ(rings[0].y, cards[1].y - 1);
    EXPECT_FLOAT_EQ(rings[0].w, cards[1].w + 2);
    EXPECT_FLOAT_EQ(rings[0].h, 54);
    EXPECT_FLOAT_EQ(rings[0].r, 6);
  }
}

// An unpatched strip's card names only that, beside the picked input's.
TEST(ReroutePage, AnUnpatchedStripsCardSaysSo) {
  Page p;
  p.f.patch(2, "OFF", 0, false);
  p.ui.modal = kModalReroute;
  p.ui.reroute_channel = 2;
  std::memcpy(p.ui.reroute_group, "LCL", 4);
  std::memcpy(p.f.b().input_list_group, "LCL", 4);
  p.f.b().input_list_count = 1;
  p.f.b().input_list[0] = {};
  p.f.b().input_list[0].input = 4;
  p.f.b().input_list[0].has_head_amp = 1;
  p.ui.reroute_input = 4;
  paint_reroute_page(p.g, p.pc, p.v, p.ui, p.bs, p.f.link(), 976, 1400);
  EXPECT_TRUE(has_text(p.g, u"03 \u2190 not patched"));
  EXPECT_TRUE(has_text(p.g, u"03 \u2190 LCL 4"));
  // Only the picked card has a 48V state, a group and a name line.
  const auto texts = p.g.texts();
  // Each of these texts appears once, coming only from the picked card.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), u"48V off"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), u"\u2014 unnamed at the desk"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), u"local XLR"), 1);
}

TEST(DetailsPanel, RowsAndHeight) {
  test::BridgeFixture f;
  std::memcpy(f.b().desk_ip, "10.0.0.9", 9);
  BridgeView v;
  v.block = &f.b();
  f.b().patch_age_ms = 45000;
  auto rows = details_rows(v);
  ASSERT_EQ(rows.size(), 5u);
  // Five rows give a panel height of 154.
  EXPECT_EQ(details_panel_height(rows.size()), 154);
  EXPECT_EQ(rows[4].value, u"live");
  EXPECT_EQ(rows[1].value, u"\u2014");  // no MAC
  f.b().patch_age_ms = 45001;
  // 45000 ms still reads live and 45001 reads as swept 45 s ago, so live runs up to 45 s
  // inclusive.
  EXPECT_EQ(details_rows(v)[4].value, u"swept 45 s ago");
  f.b().patch_age_ms = kPatchNeverRead;
  EXPECT_EQ(details_rows(v)[4].value, u"not read yet");
  f.b().patch_age_ms = 3000;
  f.b().desk_answering = 0;
  // With the desk not answering, the row reads stale with the age in whole seconds.
  EXPECT_EQ(details_rows(v)[4].value, u"stale \u00B7 3 s");
  // A degraded flag, two problems, a pending install and a version-15 block together add four
  // rows, making nine.
  f.b().degraded = 1;
  v.problems = 2;
  v.install_pending = true;
  f.b().version = 15;
  rows = details_rows(v);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[5].value, u"no control right now");
  EXPECT_EQ(rows[6].value, u"2 problem(s)");
  EXPECT_EQ(rows[7].value, u"module v15 \u00B7 app v17");
  EXPECT_EQ(rows[8].value, u"installs when LV1 closes");
  BridgeView none;
  rows = details_rows(none);
  ASSERT_EQ(rows.size(), 5u);
  // With no block the loaded row reads not loaded, with its own fixed dot colour.
  EXPECT_EQ(rows[3].value, u"not loaded");
  EXPECT_EQ(rows[3].dot, 0xFF2A333C);
}

TEST(RemovePage, RemoveIsDisabledWhileLv1RunsAndTheCardFitsItsText) {
  for (bool lv1 : {true, false}) {
    RecordingCanvas g;
    PaintContext pc;
    paint_remove_page(g, pc, lv1, 976, 700);
    // Exactly two regions: remove first, then cancel, which stays enabled.
    ASSERT_EQ(pc.regions.size(), 2u);
    EXPECT_EQ(pc.regions[0].id, kDashRemove);
    EXPECT_EQ(pc.regions[0].enabled, lv1 ? 0 : 1);
    EXPECT_EQ(pc.regions[1].id, kDashRemoveCancel);
    EXPECT_EQ(pc.regions[1].enabled, 1);
    // The expected height is rebuilt from the title's line height and the body measured 356 wide.
    // The longer text shown when lv1 is false also adds 48.
    const float h = remove_card_height(g, lv1);
    const float title = RecordingCanvas::line_height({"Segoe UI", 15, FontWeight::bold});
    const float body =
        g.measure(
             lv1 ? u"LV1 holds the module open while it runs, so it can't be swapped underneath it. Quit LV1, then remove \u2014 the desk's own preamps carry on regardless."
                 : u"LV1 goes back to the stock Waves module. You lose preamp gain and 48V control from LV1 until you install again \u2014 the console keeps working. Waves' module was never touched: Remove just deletes Kestrune's own bundle.",
             {"Segoe UI", 12.5f, FontWeight::regular}, 356, 600, true)
            .h;
    EXPECT_FLOAT_EQ(
        h, std::max(title + 8 + body + (lv1 ? 0 : 48), 34.0f) + 22 + (lv1 ? 18 : 20) + 34 + 20);
    // The remove button sits 54 above the bottom of the card, which is centred vertically in 700.
    EXPECT_FLOAT_EQ(pc.regions[0].y, (700 - h) / 2 + h - 54);
  }
}

// Status blocks from a hostile writer: every page paints without reading past a field.
TEST(HostileBlocks, EveryPagePaintsWhateverTheBlockHolds) {
  // Seed 7 makes all 40 rounds repeat identically on each run.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    test::BridgeFixture f;
    auto* bytes = reinterpret_cast<uint8_t*>(&f.b());
    // Every byte of the block is random except magic and version. Odd rounds use the current
    // layout version and even rounds a random one below 20.
    for (size_t i = 0; i < sizeof(StatusBlock); ++i) bytes[i] = uint8_t(rng());
    f.b().magic = kStatusMagic;
    f.b().version = round % 2 ? kStatusLayoutVersion : uint32_t(rng() % 20);
    // Every third round forces 64 watched channels.
    if (round % 3 == 0) f.b().watch_count = 64;
    DashboardUiState ui;
    BridgeState bs;
    BridgeView v;
    v.block = &f.b();
    RecordingCanvas g;
    PaintContext pc;
    paint_status_page(g, pc, v, ui, bs, 976);
    draw_meter_overlay(g, bs.meters, v.block, bs.clips, watched_channels(v.block));
    track_clips(bs.clips, v.block);
    ui.selected_channel = int(rng() % 64);
    ui.link_popover_open = round % 4 == 1;
    // link_op is drawn from 1 to 3, and the popover opens on rounds that leave 1 when divided by
    // 4.
    ui.link_op = 1 + rng() % 3;
    paint_channel_detail(g, pc, v, ui, bs, f.link(), 976, 900);
    ui.modal = kModalReroute;
    ui.reroute_channel = int(rng() % 64);
    ui.reroute_group_count = 16;
    std::memcpy(ui.reroute_group, f.b().input_list_group, 8);  // may lack its NUL: read as 7
    ui.reroute_group[7] = 0;
    // Every reroute group name gets seven 'Q' characters.
    for (auto& gname : ui.reroute_groups) std::memset(gname, 'Q', 7);
    paint_reroute_page(g, pc, v, ui, bs, f.link(), 976, 900);
    paint_details_panel(g, v, bs);
    // Every region must have finite coordinates, whatever the block held.
    for (const HitRegion& r : pc.regions) EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y));
  }
}

// Each named preview must prepare, paint a positive content height and leave at least one region;
// "setup" and unknown names are refused.
TEST(PreviewPages, EveryDashboardPageSetsUpAndPaints) {
  for (const char* name :
       {"channels", "detail", "detailR", "detailmid", "detailbus", "detailshared", "detailprot",
        "detailalarm", "link", "linkdiff", "linkprot", "unlink", "ms", "remove", "reroute",
        "reroutepick", "empty"}) {
    SCOPED_TRACE(name);
    DashboardPreview p;
    ASSERT_TRUE(prepare_dashboard_preview(name, p));
    RecordingCanvas g;
    PaintContext pc;
    // In the frame the preview's render draws them in.
    DashboardPreviewPages pages(p);
    paint_dashboard(g, pc, p.ui, pages, &pages, 976, 900);
    EXPECT_GT(p.ui.content_height, 0);
    EXPECT_FALSE(pc.regions.empty());
  }
  DashboardPreview p;
  EXPECT_FALSE(prepare_dashboard_preview("setup", p));
  EXPECT_FALSE(prepare_dashboard_preview("nosuch", p));
  // The pages open what their names say.
  ASSERT_TRUE(prepare_dashboard_preview("detailR", p));
  // detailR selects a channel whose link mode is 2, and reroutepick opens the reroute modal with
  // an input picked.
  EXPECT_EQ(p.block->link_mode[p.ui.selected_channel], 2);
  ASSERT_TRUE(prepare_dashboard_preview("reroutepick", p));
  EXPECT_EQ(p.ui.modal, kModalReroute);
  EXPECT_NE(p.ui.reroute_input, 0u);
}

}  // namespace
}  // namespace ks::tray
