// The setup page over every preview state and over hand-made models, through the recording canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tray/ui/command_ids.h"
#include "tray/ui/dialogs.h"
#include "tray/ui/model/page_loader.h"
#include "tray/ui/model/page_model.h"
#include "tray/ui/model/preview_demo.h"
#include "tray/ui/recording_canvas.h"
#include "tray/ui/setup_page.h"

namespace ks::tray {
namespace {

// Builds the parsed page model for a named preview state: apply_render_state prepares the demo,
// `ui` and the inputs, fill_demo_snapshot turns the demo into a DashboardState, and the built
// model is parsed back into JSON. `ui` is an out-parameter, so callers can read the panel and
// modal state the render state chose. A failing step records a test failure but still returns
// whatever value was produced.
JsonValue state_model(const char* name, DashboardUiState& ui) {
  PreviewDemo demo;
  PageModelInputs inputs;
  inputs.version = "3.2.0";
  EXPECT_TRUE(apply_render_state(name, demo, ui, inputs)) << name;
  DashboardState st;
  fill_demo_snapshot(demo, st);
  JsonValue v;
  EXPECT_TRUE(parse_page_model(build_page_model(st, inputs), v)) << name;
  return v;
}

// Accepts an id the setup page may register: one of the fixed commands, one of the two ids base
// and base + 1 for each listed base, or one of the 2 * kUseConsoleSlots ids starting at
// kCmdUseConsole. For example, kCmdSwitch + 1 passes and kCmdSwitch + 2 does not.
bool known_id(int32_t id) {
  static const std::set<int32_t> fixed = {kDashSupportBundle, kDashRescan,   kDashStartLv1,
                                          kCmdUpdate,         kCmdReinstall, kCmdRemoveConfirm,
                                          kCmdInstallConsoles};
  if (fixed.count(id)) return true;
  for (int base : {kCmdSwitch, kCmdPanel, kCmdRecall, kCmdResyncLv1, kCmdResyncDesk, kCmdRetry,
                   kCmdBlink, kCmdAddress})
    if (id == base || id == base + 1) return true;
  return id >= kCmdUseConsole && id < kCmdUseConsole + 2 * kUseConsoleSlots;
}

TEST(SetupPage, EveryStatePaintsKnownRegionsInsideTheContent) {
  for (const char* name : kSetupStates) {
    for (float W : {540.0f, 900.0f}) {
      DashboardUiState ui;
      const JsonValue m = state_model(name, ui);
      RecordingCanvas g;
      PaintContext pc;
      SetupPageInputs in;
      in.panel_open = {ui.setup_panel_open[0], ui.setup_panel_open[1]};
      const auto res = paint_setup_page(g, pc, m, in, W);
      EXPECT_GT(res.content_height, 200) << name;
      ASSERT_FALSE(pc.regions.empty()) << name;
      // The content column is W minus 24 on each side, capped at 852 and centred. For example, W =
      // 540 gives cw = 492 and L = 24, and W = 900 gives cw = 852 and L = 24.
      const float cw = std::min(W - 48, 852.0f), L = (W - cw) / 2;
      for (const auto& r : pc.regions) {
        EXPECT_TRUE(known_id(r.id)) << name << " id " << r.id;
        // The 0.01 slack absorbs float rounding at the region edges.
        EXPECT_GE(r.x, L - 0.01f) << name << " id " << r.id;
        EXPECT_LE(r.x + r.w, L + cw + 0.01f) << name << " id " << r.id;
        // Every region must also end above the height the paint reports.
        EXPECT_LE(r.y + r.h, res.content_height) << name << " id " << r.id;
      }
      // The footer always offers the support file.
      EXPECT_TRUE(std::any_of(pc.regions.begin(), pc.regions.end(), [](const HitRegion& r) {
        return r.id == kDashSupportBundle;
      })) << name;
    }
  }
}

// The choose state must register exactly the first two answer ids in order and fill the first
// card's candidate slots only as far as its candidates go.
TEST(SetupPage, ChooseStateWritesCandidateSlotsAndAnswerRegions) {
  DashboardUiState ui;
  const JsonValue m = state_model("setup-choose", ui);
  RecordingCanvas g;
  PaintContext pc;
  const auto res = paint_setup_page(g, pc, m, {}, 900);
  std::vector<int32_t> answers;
  for (auto& r : pc.regions)
    if (r.id >= kCmdUseConsole && r.id < kCmdUseConsole + 2 * kUseConsoleSlots)
      answers.push_back(r.id);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], kCmdUseConsole);
  EXPECT_EQ(answers[1], kCmdUseConsole + 1);
  EXPECT_FALSE(res.candidate_ids[0][0].empty());
  EXPECT_TRUE(res.candidate_ids[0][2].empty());
}

// Records a failure if parsed_then_blank rejects the text, naming the text in the message.
JsonValue parse(const std::string& t) {
  JsonValue v;
  EXPECT_TRUE(parsed_then_blank(t, v)) << t;
  return v;
}

TEST(SetupPage, ContentWidthCardsAndHostileModels) {
  // Width rule: below 900 cw = W - 48, above it 852 centred.
  for (float W : {540.0f, 899.0f, 1400.0f}) {
    RecordingCanvas g;
    PaintContext pc;
    // With an empty model, the first recorded op is the content column's rectangle. For example, W
    // = 1400 gives cw = 852 and x = (1400 - 852) / 2 = 274.
    paint_setup_page(g, pc, parse("{}"), {}, W);
    const float cw = std::min(W - 48, 852.0f);
    EXPECT_FLOAT_EQ(g.ops.front().x, (W - cw) / 2) << W;
    EXPECT_FLOAT_EQ(g.ops.front().w, cw) << W;
  }
  // Cards with c outside 0..1 (or absurd) are skipped; an empty message has no buttons beside it.
  const JsonValue m = parse(R"({"cards":[{"c":2,"name":"X"},{"c":-1e308},{"c":"0"},
      {"c":1,"name":"M32","msg":"","retry":true,"blink":true,"support":true,"installed":false}]})");
  RecordingCanvas g;
  PaintContext pc;
  paint_setup_page(g, pc, m, {}, 900);
  std::vector<int32_t> ids;
  for (auto& r : pc.regions) ids.push_back(r.id);
  EXPECT_EQ(
      ids, (std::vector<int32_t>{
               kCmdSwitch + 1, kDashSupportBundle}));  // the switch, then the footer's support file
  // More than 8 answers: only 8 drawn and written.
  std::string many = R"({"cards":[{"c":0,"msg":"Pick one","cands":[)";
  for (int k = 0; k < 12; ++k)
    many += std::string(k ? "," : "") + R"({"head":"W","id":"id)" + std::to_string(k) +
            R"(","card":true})";
  many += "]}]}";
  RecordingCanvas g2;
  PaintContext pc2;
  const auto res = paint_setup_page(g2, pc2, parse(many), {}, 900);
  int use = 0;
  for (auto& r : pc2.regions)
    use += r.id >= kCmdUseConsole && r.id < kCmdUseConsole + 2 * kUseConsoleSlots;
  EXPECT_EQ(use, 8);
  EXPECT_EQ(res.candidate_ids[0][7], "id7");
}

TEST(SetupPage, NameAndMetaGiveWayToTheStatusOnANarrowPage) {
  const JsonValue m = parse(R"({"cards":[{"c":0,"name":"WING Rack with a long name","beta":true,
      "meta":"WSG card \u00b7 10.42.20.2 \u00b7 fw 3.1-0 and more text","status":"Choose the console"}]})");
  RecordingCanvas g;
  PaintContext pc;
  paint_setup_page(g, pc, m, {}, 540);
  const DrawOp* status = nullptr;
  std::vector<const DrawOp*> left;
  for (const auto& o : g.ops) {
    if (o.kind != DrawOp::k_text) continue;
    if (o.text == u"Choose the console") status = &o;
    // rfind(prefix, 0) == 0 tests for a prefix, which still matches once the text has been cut
    // short with an ellipsis.
    if (o.text.rfind(u"WSG card", 0) == 0 || o.text.rfind(u"WING Rack", 0) == 0) left.push_back(&o);
  }
  ASSERT_NE(status, nullptr);
  ASSERT_EQ(left.size(), 2u);
  for (const DrawOp* o : left) {
    EXPECT_EQ(o->text.back(), u'\u2026');
    EXPECT_LT(o->x + o->w, status->x - 15);  // clear of the status dot too
  }
}

// Each action message gets a red-toned round fill only when it reports a failure, and in every
// tone it adds one Segoe UI 12 line plus 18 plus 8 to the content height.
TEST(SetupPage, ActionMessageToneAndHeight) {
  for (auto [msg, bad] : {std::pair{u"Could not install.", true},
                          {u"Network blocked it.", true},
                          {u"Installed.", false}}) {
    RecordingCanvas g;
    PaintContext pc;
    SetupPageInputs in;
    in.action_message = msg;
    const float with = paint_setup_page(g, pc, parse("{}"), in, 900).content_height;
    const bool red = std::any_of(g.ops.begin(), g.ops.end(), [](const DrawOp& o) {
      return o.kind == DrawOp::k_round_fill && o.colour == 0xFF341A1A;
    });
    EXPECT_EQ(red, bad);
    RecordingCanvas g0;
    PaintContext pc0;
    const float without = paint_setup_page(g0, pc0, parse("{}"), {}, 900).content_height;
    EXPECT_FLOAT_EQ(with - without, RecordingCanvas::line_height({"Segoe UI", 12}) + 18 + 8);
  }
}

TEST(SetupPage, ConfirmStatesPaintTheirDialogWithTwoRegions) {
  for (const char* name :
       {"setup-cfm-update", "setup-cfm-off", "setup-cfm-remove", "setup-cfm-remove-lv1"}) {
    DashboardUiState ui;
    const JsonValue m = state_model(name, ui);
    RecordingCanvas g;
    PaintContext pc;
    // The last field is true only for the LV1 removal state, whose first dialog region must be
    // disabled.
    ConfirmInputs ci{ui.modal, ui.pending_console, std::string(name) == "setup-cfm-remove-lv1"};
    auto lay = paint_confirm_dialog(g, pc, m, ci, 628, 900);
    ASSERT_TRUE(lay.drawn) << name << " modal " << ui.modal;
    ASSERT_EQ(pc.regions.size(), 2u) << name;
    EXPECT_EQ(pc.regions[0].enabled, std::string(name) == "setup-cfm-remove-lv1" ? 0 : 1) << name;
  }
}

}  // namespace
}  // namespace ks::tray
