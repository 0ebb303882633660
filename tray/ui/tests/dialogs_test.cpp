// The confirm and address dialogs through the recording canvas: regions, card heights, texts.
#include <gtest/gtest.h>

#include <algorithm>

#include "tray/ui/command_ids.h"
#include "tray/ui/dialogs.h"
#include "tray/ui/recording_canvas.h"

namespace ks::tray {
namespace {

// The EXPECT reports the text that failed to parse, but v is still returned so the test carries
// on.
JsonValue model(const char* text) {
  JsonValue v;
  EXPECT_TRUE(parsed_then_blank(text, v)) << text;
  return v;
}

// This is a whole-string match against each recorded text, not a substring search.
bool has_text(const RecordingCanvas& g, const std::u16string& t) {
  auto all = g.texts();
  return std::find(all.begin(), all.end(), t) != all.end();
}

// The remove list has two entries whose beta differs only in being JSON true versus the string
// "true". The console-1 test still finds the third card's set address even though the middle card
// has c = 1e300. confirmUpdate has no list.
const char* kModel = R"({
  "cards": [{"c": 0, "confirmOff": {"title": "Switch WING off?", "body": "Body text", "ok": "Switch off"},
             "addr": {"title": "", "body": "Type it", "placeholder": "192.168.1.20", "set": ""}},
            {"c": 1e300}, {"c": 1, "addr": {"set": "10.42.20.2"}}],
  "confirmRemove": {"title": "Remove?", "body": "Body text", "ok": "Remove",
                    "list": [{"name": "WING", "card": "SoundGrid", "beta": true},
                             {"name": "X32", "card": "DN32-WSG", "beta": "true"}]},
  "confirmUpdate": {"title": "Update", "body": "Body text", "ok": "Update now"}
})";

TEST(ConfirmDialog, RegionsTextsAndTheLv1Line) {
  const JsonValue m = model(kModel);
  for (int modal : {kModalConfirmRemove, kModalConfirmUpdate}) {
    for (bool running : {true, false}) {
      RecordingCanvas g;
      PaintContext pc;
      // Both kinds are drawn with the running flag on and off.
      auto lay = paint_confirm_dialog(g, pc, m, {modal, -1, running}, 800, 700);
      ASSERT_TRUE(lay.drawn);
      ASSERT_EQ(pc.regions.size(), 2u);
      EXPECT_EQ(pc.regions[0].id, kCmdConfirm);
      // The confirm region is disabled while running is set. Cancel stays enabled either way.
      EXPECT_EQ(pc.regions[0].enabled, running ? 0 : 1);
      EXPECT_EQ(pc.regions[1].id, kCmdCancel);
      EXPECT_EQ(pc.regions[1].enabled, 1);
      EXPECT_EQ(has_text(g, u"\u25CC  Waiting for eMotion LV1 to close\u2026"), running);
      EXPECT_EQ(has_text(g, u"\u2713  eMotion LV1 is closed."), !running);
      // Cancel ends 10 left of the confirm button.
      EXPECT_FLOAT_EQ(pc.regions[1].x + pc.regions[1].w + 10, pc.regions[0].x);
      // 452 - 24 = 428, so the confirm button ends 24 inside the right edge of a card 452 wide.
      EXPECT_FLOAT_EQ(pc.regions[0].x + pc.regions[0].w, lay.x + 452 - 24);
    }
  }
}

TEST(ConfirmDialog, CardHeightsByKind) {
  const JsonValue m = model(kModel);
  RecordingCanvas g;
  PaintContext pc;
  // The three kinds are painted one after another on the same canvas and context. Only the
  // returned heights are compared.
  const float off = paint_confirm_dialog(g, pc, m, {kModalConfirmOff, 0, true}, 800, 900).h;
  const float upd = paint_confirm_dialog(g, pc, m, {kModalConfirmUpdate, -1, true}, 800, 900).h;
  const float rem = paint_confirm_dialog(g, pc, m, {kModalConfirmRemove, -1, true}, 800, 900).h;
  EXPECT_FLOAT_EQ(upd - off, 44);
  // The remove card adds 44, then 30 for each of the two list rows, then 22 more: 44 + 60 + 22 =
  // 126 above the off card.
  EXPECT_FLOAT_EQ(rem - off, 44 + 30 * 2 + 22);
  const float B = text_height(g, u"Body text", {"Segoe UI", 12.5f, FontWeight::regular}, 404);
  // 404 = 452 - 2 * 24, the card width less padding on both sides. The off card is the wrapped
  // body height plus fixed parts of 54 and 74.
  EXPECT_FLOAT_EQ(off, B + 54 + 74);
}

TEST(ConfirmDialog, ListBadgesOnlyForJsonTrue) {
  const JsonValue m = model(kModel);
  RecordingCanvas g;
  PaintContext pc;
  paint_confirm_dialog(g, pc, m, {kModalConfirmRemove, -1, false}, 800, 700);
  auto t = g.texts();
  // Exactly one badge shows, for the entry whose beta is JSON true, not the string "true".
  EXPECT_EQ(std::count(t.begin(), t.end(), u"BETA"), 1);
  EXPECT_TRUE(has_text(g, u"DN32-WSG"));
  std::vector<ConsoleChoice> none;
  read_console_choices(none, json_find(m, "confirmUpdate"));
  read_console_choices(none, nullptr);
  // Neither an object without a list nor a null pointer adds any choice.
  EXPECT_TRUE(none.empty());
}

TEST(ConfirmDialog, FallbacksPlacementAndOtherModals) {
  const JsonValue empty = model("{}");
  RecordingCanvas g;
  PaintContext pc;
  auto lay = paint_confirm_dialog(g, pc, empty, {kModalConfirmUpdate, -1, false}, 300, 100);
  const auto shown = g.texts();
  // With an empty model, the update dialog's fallback wording is drawn twice.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), u"Update to Kestrune 3"), 2);
  EXPECT_FLOAT_EQ(lay.y, 40);                  // a small window keeps the card 40 from the top
  // (300 - 452) / 2 = -76: the card keeps its width and hangs over both sides of the window.
  EXPECT_FLOAT_EQ(lay.x, (300 - 452) / 2.0f);  // centred even when narrower than the card

  RecordingCanvas g2;
  PaintContext pc2;
  // The off dialog for console 1 falls back to built-in texts.
  paint_confirm_dialog(g2, pc2, empty, {kModalConfirmOff, 1, false}, 800, 700);
  EXPECT_TRUE(has_text(g2, u"Switch this console off?"));
  EXPECT_TRUE(has_text(g2, u"Switch off"));

  RecordingCanvas g3;
  PaintContext pc3;
  // Modal 0 is not a confirm kind. The result says not drawn, and neither the canvas nor the
  // context is touched.
  EXPECT_FALSE(paint_confirm_dialog(g3, pc3, empty, {0, -1, false}, 800, 700).drawn);
  EXPECT_TRUE(g3.ops.empty());
  EXPECT_TRUE(pc3.regions.empty());
}

TEST(AddressDialog, ButtonsByAddressAndTheEditBoxPlace) {
  const JsonValue m = model(kModel);
  for (int console : {0, 1}) {
    RecordingCanvas g;
    PaintContext pc;
    AddressInputs in;
    in.console = console;
    // The address dialog can also be reached through paint_confirm_dialog when the inputs are
    // passed.
    paint_confirm_dialog(g, pc, m, {kModalAddress, -1, false}, 800, 700, &in);
    std::vector<int32_t> ids;
    for (auto& r : pc.regions) ids.push_back(r.id);
    const std::vector<int32_t> want =
        console == 0 ? std::vector<int32_t>{kCmdConfirm, kCmdCancel}
                     : std::vector<int32_t>{kCmdConfirm, kCmdCancel, kCmdFindAutomatically};
    // Here only console 1, whose card has a non-empty set address, gets the third button.
    EXPECT_EQ(ids, want);
    // An empty set shows the placeholder, while a non-empty one shows the address itself.
    EXPECT_TRUE(has_text(g, console == 0 ? u"192.168.1.20" : u"10.42.20.2"));
    EXPECT_TRUE(has_text(g, u"Console address"));
  }

  AddressEditPlace last;
  AddressInputs in;
  in.last_posted = &last;
  RecordingCanvas g;
  PaintContext pc;
  // The first paint always counts as a move. An identical repeat does not, and a width change
  // does.
  EXPECT_TRUE(paint_address_dialog(g, pc, m, in, 800, 700).place_changed);
  EXPECT_FALSE(paint_address_dialog(g, pc, m, in, 800, 700).place_changed);
  auto moved = paint_address_dialog(g, pc, m, in, 900, 700);
  EXPECT_TRUE(moved.place_changed);
  // The card sits at (900 - 452) / 2 = 224, so the edit box lands at 224 + 35 = 259.
  EXPECT_FLOAT_EQ(last.x, (900 - 452) / 2.0f + 35);
  in.edit_exists = true;  // with the native box up, the painter leaves the text to it
  RecordingCanvas g2;
  paint_address_dialog(g2, pc, m, in, 900, 700);
  EXPECT_FALSE(has_text(g2, u"192.168.1.20"));
}

// While no console answered there is no card; the dialog then takes its texts from the
// console's address offer, so the typed-address dialog still explains itself.
TEST(AddressDialog, TextsComeFromTheAddressOfferWhenNoCardIsShown) {
  // The offers are listed console 1 first. Each console still gets its own texts, so they are
  // matched by c, not by position.
  const JsonValue m = model(R"({"cards": [], "nothingAddr": [
      {"c": 1, "btn": "X32 / M32 address", "addr": {"title": "Address of the X32", "body": "X body",
       "placeholder": "e.g. 10.0.0.9", "set": ""}},
      {"c": 0, "btn": "WING address", "addr": {"title": "Address of the WING", "body": "WING body",
       "placeholder": "e.g. 192.168.1.20", "set": ""}}]})");
  for (int console : {0, 1}) {
    RecordingCanvas g;
    PaintContext pc;
    AddressInputs in;
    in.console = console;
    paint_address_dialog(g, pc, m, in, 800, 700);
    EXPECT_TRUE(has_text(g, console == 0 ? u"Address of the WING" : u"Address of the X32"));
    EXPECT_TRUE(has_text(g, console == 0 ? u"WING body" : u"X body"));
    EXPECT_TRUE(has_text(g, console == 0 ? u"e.g. 192.168.1.20" : u"e.g. 10.0.0.9"));
  }
}

// The window moves its edit box once per change of place: a resize, a DPI change (same design
// rectangle, other device pixels) and a reopened dialog (a new box at the same size) each post.
TEST(AddressDialog, EditBoxIsPlacedAgainAfterReopenAndDpiChange) {
  const JsonValue m = model(kModel);
  struct Frame {
    const char* what;
    float W, dpi_scale;
    bool reopen;  // the dialog was closed and opened again: a new edit box
    bool posts;
  } frames[] = {
      {"first frame", 800, 1, false, true},
      {"same frame again", 800, 1, false, false},
      {"resized", 900, 1, false, true},
      {"dpi 144", 900, 1.5f, false, true},
      {"dpi unchanged", 900, 1.5f, false, false},
      {"closed and reopened at the same size", 900, 1.5f, true, true},
      {"next frame of the reopened dialog", 900, 1.5f, false, false},
      {"back to 96 dpi", 900, 1, false, true},
  };
  AddressEditPlace last;
  for (const Frame& f : frames) {
    // Forgetting the stored place makes the new box's first frame post, even at an unchanged size.
    if (f.reopen) forget_address_edit_place(last);
    AddressInputs in;
    in.last_posted = &last;
    in.dpi_scale = f.dpi_scale;
    in.edit_exists = true;
    RecordingCanvas g;
    PaintContext pc;
    const AddressLayout out = paint_address_dialog(g, pc, m, in, f.W, 700);
    EXPECT_EQ(out.place_changed, f.posts) << f.what;
    // last tracks out.edit on every frame, whether that frame posted or not.
    EXPECT_EQ(last, out.edit) << f.what;
    // The scale is part of the place, so a DPI change alone posts even though the design rectangle
    // stays the same.
    EXPECT_FLOAT_EQ(last.scale, f.dpi_scale) << f.what;
  }
}

TEST(AddressDialog, ALongMessageGrowsTheCardInsteadOfBeingCut) {
  const JsonValue m = model(kModel);
  RecordingCanvas g;
  PaintContext pc;
  AddressInputs in;
  const float plain = paint_address_dialog(g, pc, m, in, 800, 900).card.h;
  std::u16string msg;
  // That is 40 copies of the sentence, long enough to wrap over many lines at the card's width.
  for (int i = 0; i < 40; ++i) msg += u"That address did not answer. ";
  in.message = msg;
  // Clearing the regions means the button check below covers only this second paint.
  pc.regions.clear();
  auto lay = paint_address_dialog(g, pc, m, in, 800, 900);
  // The card grows by more than three lines of 11.5 text rather than cutting the message.
  EXPECT_GT(lay.card.h, plain + 3 * RecordingCanvas::line_height({"Segoe UI", 11.5f}));
  // The buttons stay inside the card.
  for (auto& r : pc.regions) EXPECT_LE(r.y + r.h, lay.card.y + lay.card.h);
}

}  // namespace
}  // namespace ks::tray
