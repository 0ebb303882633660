// The page model as the painters read it: header pill rules, tones, the sub line, steps,
// notices, the nothing-found keys and the action message's failure flag.
#include <gtest/gtest.h>

#include <functional>

#include "tray/services/json.h"
#include "tray/ui/model/page_loader.h"
#include "tray/ui/model/page_model.h"
#include "tray/ui/model/tests/support/fixtures.h"

namespace ks::tray {
namespace {

using test::connected_state;

// Both consoles connected.
DashboardState both_connected() {
  // Builds a state where both consoles show as connected. It starts from the WING fixture in slot
  // 0 and copies the slot 1 loader type, snapshot and discovery from the X32 fixture. It then
  // marks slot 1 as present, installed and on, with a link age of 0.
  DashboardState st = connected_state(kWing);
  DashboardState x = connected_state(kX32);
  st.loader_block.types[1] = x.loader_block.types[1];
  st.card_module_present[1] = 1;
  st.installed[1] = st.on[1] = 1;
  st.snapshot[1] = x.snapshot[1];
  st.discovery[1] = x.discovery[1];
  st.link_age_ms[1] = 0;
  return st;
}

// Renders the model to text and parses it back, so every check reads the model the painters read.
// A parse failure prints the whole text, but the test still goes on with whatever was parsed.
JsonValue model_of(const DashboardState& st, const PageModelInputs& in = {}) {
  JsonValue v;
  std::string text = build_page_model(st, in);
  EXPECT_TRUE(parse_page_model(text, v)) << text;
  return v;
}

std::string str(const JsonValue& v, std::string_view a, std::string_view b) {
  const JsonValue* o = json_find(v, a);
  return o ? json_get_string(*o, b) : "<none>";
}

// Counts as true only for a present key holding a JSON boolean true. A missing key or a
// non-boolean value reads as false, so an expected false also passes when the key is absent.
bool flag(const JsonValue& v, std::string_view key) {
  const JsonValue* b = json_find(v, key);
  return b && b->kind == JsonKind::boolean && b->boolean;
}

// Makes one card need attention. The desk stops answering and its link age is set to never, which
// the header reports as "not answering" with the warn tone.
void silent(DashboardState& st, int k) {
  st.snapshot[k].desk_answering = 0;
  st.link_age_ms[k] = kLinkAgeNever;
}

// Codes 0 to 6 have names, and 5 and 6 fall back to "dim" like 0. A code out of range, such as
// 0xFFFFFFFF, also gives "dim".
TEST(ToneNames, EveryToneCode) {
  const char* names[] = {"dim", "ok", "warn", "bad", "lv1", "dim", "dim"};
  for (uint32_t t = 0; t < 7; ++t) EXPECT_STREQ(tone_name(t), names[t]) << t;
  EXPECT_STREQ(tone_name(0xFFFFFFFF), "dim");
}

// The cases follow the order in which the rules take precedence. Each checks the pill, tone and
// edge, and the menu's state and tone must equal the header's.
TEST(HeaderPill, RulesInOrder) {
  struct Case {
    const char* what;
    std::function<DashboardState()> make;
    const char* pill;
    const char* tone;
    bool edge;
  } cases[] = {
      {"blocked wins over two connected consoles",
       [] {
         // Blocked is set on top of two calm, connected consoles. It must still win, with the bad
         // tone and an edge.
         auto s = both_connected();
         s.blocked = 1;
         return s;
       },
       "Windows blocked Kestrune", "bad", true},
      {"no card shown",
       [] {
         // A freshly initialised state shows no card, so the pill asks the user to find a console.
         DashboardState s;
         dashboard_state_init(s);
         return s;
       },
       "No console found", "warn", true},
      {"found but nothing installed",
       [] {
         // The WING is discovered but neither installed nor on, which gives the calm "Not set up
         // yet" without an edge.
         auto s = connected_state(kWing);
         s.installed[0] = s.on[0] = 0;
         return s;
       },
       "Not set up yet", "dim", false},
      {"two need attention, the worse tone",
       [] {
         // Slot 0 is silent, and slot 1 refuses while not answering. The pill counts both, and the
         // tone is the worse of the two, bad.
         auto s = both_connected();
         silent(s, 0);
         s.blocked = 0;
         std::strcpy(s.snapshot[1].status_text, "refused");
         s.snapshot[1].desk_answering = 0;
         // This replaces the never age set by silent, so slot 0 has had a link, 60000 ms ago.
         s.link_age_ms[0] = 60000;
         return s;
       },
       "2 consoles need attention", "bad", true},
      {"two connected", both_connected, "All consoles connected", "ok", false},
      {"one connected", [] { return connected_state(kX32); }, "Midas M32 Rack \u00b7 connected",
       "ok", false},
      {"the worse card's status, first letter lower",
       [] {
         // Only slot 1 goes silent. The pill names the M32 and its status with the first letter
         // lower: "not answering".
         auto s = both_connected();
         silent(s, 1);
         return s;
       },
       "Midas M32 Rack \u00b7 not answering", "warn", true},
      {"a status that begins with the product's name keeps its capital",
       [] {
         // A legacy install whose desk does not answer. Its status "Kestrune 2" begins with the
         // product name, so it keeps its capital, and the tone stays dim.
         auto s = connected_state(kWing);
         s.legacy[0] = 1;
         s.legacy_any = 1;
         s.snapshot[0].desk_answering = 0;
         return s;
       },
       "WING Rack \u00b7 Kestrune 2", "dim", false},
      {"a dim status has no edge",
       [] {
         // LV1 is not running, so the status reads "on · waiting for LV1". A dim tone never gets
         // an edge.
         auto s = both_connected();
         s.lv1_running = 0;
         return s;
       },
       "WING Rack \u00b7 on \u00b7 waiting for LV1", "dim", false},
      {"switched off with an empty status",
       [] {
         // An installed but switched-off WING with no status text shows just "off".
         auto s = connected_state(kWing);
         s.on[0] = 0;
         return s;
       },
       "WING Rack \u00b7 off", "dim", false},
      {"connected and off: off ranks last, so the connected card speaks",
       [] {
         // Slot 1 is switched off. Off ranks below connected, so the pill comes from slot 0.
         auto s = both_connected();
         s.on[1] = 0;
         return s;
       },
       "WING Rack \u00b7 connected", "ok", false},
      {"a rank tie goes to the WING",
       [] {
         // Both cards are silent, so they rank equally. The pill counts two, and the tone is warn,
         // not bad.
         auto s = both_connected();
         silent(s, 0);
         silent(s, 1);
         return s;
       },
       "2 consoles need attention", "warn", true},
      {"one needing attention with a calm one",
       [] {
         // A live card of type 0 that cannot be used makes the pill read "not in a rack slot",
         // with warn and an edge.
         auto s = both_connected();
         s.loader_block.types[0].live_usable = 0;
         return s;
       },
       "WING Rack \u00b7 not in a rack slot", "warn", true},
  };
  for (const auto& c : cases) {
    JsonValue m = model_of(c.make());
    EXPECT_EQ(str(m, "header", "pill"), c.pill) << c.what;
    EXPECT_EQ(str(m, "header", "tone"), c.tone) << c.what;
    // The edge flag lives inside the header object, not at the top level of the model.
    EXPECT_EQ(flag(*json_find(m, "header"), "edge"), c.edge) << c.what;
    EXPECT_EQ(str(m, "menu", "state"), c.pill) << c.what;
    EXPECT_EQ(str(m, "menu", "tone"), c.tone) << c.what;
  }
}

TEST(HeaderSub, ConsoleCountAndLv1Version) {
  struct Case {
    const char* version;
    bool two;
    const char* sub;
  } cases[] = {
      {"17.3.50.135", true, "2 consoles \u00b7 eMotion LV1 v17.3"},
      {"17.3.50.135", false, "1 console \u00b7 eMotion LV1 v17.3"},
      {"17", false, "1 console \u00b7 eMotion LV1 v17"},
      {"17.3", false, "1 console \u00b7 eMotion LV1 v17.3"},
      {"", false, "1 console \u00b7 eMotion LV1 not found"},
  };
  for (const auto& c : cases) {
    DashboardState st = c.two ? both_connected() : connected_state(kWing);
    st.lv1_version = c.version;
    // lv1_found follows whether the version text is non-empty.
    st.lv1_found = *c.version != 0;
    EXPECT_EQ(str(model_of(st), "header", "sub"), c.sub) << c.version;
  }
  // With no card shown, the count still appears, as "0 consoles".
  DashboardState none;
  dashboard_state_init(none);
  EXPECT_EQ(str(model_of(none), "header", "sub"), "0 consoles \u00b7 eMotion LV1 not found");
}

TEST(Steps, EmptyCasesAndTheActiveStep) {
  // Copies the step items while the parsed model still exists, so the returned vector does not
  // point into a destroyed value.
  auto steps = [](const DashboardState& st) { return json_find(model_of(st), "steps")->items; };
  DashboardState fresh = connected_state(kWing);
  fresh.installed[0] = fresh.on[0] = 0;
  fresh.lv1_running = 0;
  fresh.loader_block_present = 0;
  auto s = steps(fresh);
  ASSERT_EQ(s.size(), 3u);
  // Reads the first two members by position, so the order of the step's keys is part of what is
  // checked. The first is false and the second, active, is true.
  EXPECT_FALSE(s[0].members[0].value.boolean);
  EXPECT_TRUE(s[0].members[1].value.boolean);  // active
  EXPECT_EQ(json_get_string(s[0], "detail"),
            "Switches the WING Rack on. Each switches off and on later, even while LV1 runs.");
  // With nothing installed, step 1 carries the install action.
  EXPECT_TRUE(flag(s[0], "install"));
  // Step 2 names the full LV1 version, not the short form shown in the header.
  EXPECT_EQ(json_get_string(s[1], "title"), "Open eMotion LV1 v17.3.50.135");
  EXPECT_TRUE(flag(s[1], "start"));
  EXPECT_FALSE(flag(s[1], "active"));

  // Installed, LV1 runs without the loader: close and reopen.
  DashboardState reopen = connected_state(kWing);
  // The console is installed and LV1 runs, but without the loader block. Step 1 is done with an
  // empty detail, and step 2 asks to close and reopen LV1.
  reopen.loader_block_present = 0;
  s = steps(reopen);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_TRUE(flag(s[0], "done"));
  EXPECT_EQ(json_get_string(s[0], "detail"), "");
  EXPECT_EQ(json_get_string(s[1], "title"), "Close and reopen eMotion LV1, so it loads Kestrune");
  EXPECT_TRUE(flag(s[1], "active"));
  EXPECT_FALSE(flag(s[1], "start"));

  // Loader in, no live card: step 3 is the active one.
  DashboardState slot = connected_state(kWing);
  // The loader is present but the live card is unusable, so step 3 becomes the active step.
  slot.loader_block.types[0].live_usable = 0;
  s = steps(slot);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_TRUE(flag(s[2], "active"));

  // Two consoles are named in step 1.
  DashboardState two = both_connected();
  // Both consoles are uninstalled and off. The step 1 detail joins their two names with "and".
  two.installed[0] = two.installed[1] = 0;
  two.on[0] = two.on[1] = 0;
  s = steps(two);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(
      json_get_string(s[0], "detail"),
      "Switches the WING Rack and Midas M32 Rack on. Each switches off and on later, even while LV1 runs.");

  // No LV1 version: "Open eMotion LV1" alone.
  DashboardState nolv1 = fresh;
  // With no version, no found flag and no program file, step 2 has a plain title and no start
  // action.
  nolv1.lv1_version.clear();
  nolv1.lv1_found = 0;
  nolv1.lv1_exe_present = 0;
  s = steps(nolv1);
  EXPECT_EQ(json_get_string(s[1], "title"), "Open eMotion LV1");
  EXPECT_FALSE(flag(s[1], "start"));

  // States in which the steps list must be empty: everything done, an older layout, blocked, or no
  // card.
  struct Empty {
    const char* what;
    std::function<void(DashboardState&)> change;
  } empties[] = {
      {"all done", [](DashboardState&) {}},
      {"older layout",
       [](DashboardState& s) {
         s.legacy_any = 1;
         s.installed[0] = 0;
       }},
      {"blocked",
       [](DashboardState& s) {
         s.blocked = 1;
         s.installed[0] = 0;
       }},
      {"no card", [](DashboardState& s) { dashboard_state_init(s); }},
  };
  // Each change is applied to a fresh connected WING.
  for (const auto& e : empties) {
    DashboardState st = connected_state(kWing);
    e.change(st);
    EXPECT_TRUE(steps(st).empty()) << e.what;
  }
}

// Only one notice appears, chosen by priority. Blocked beats the older layout, which beats a
// pending update, even when all three are set.
TEST(Notice, AtMostOneInOrder) {
  struct Case {
    const char* what;
    std::function<void(DashboardState&)> change;
    const char* action;  // "" no notice; "-" the info notice without action
  } cases[] = {
      {"blocked",
       [](DashboardState& s) {
         s.blocked = 1;
         s.legacy_any = 1;
         s.update_pending = 1;
       },
       "reinstall"},
      {"older layout",
       [](DashboardState& s) {
         s.legacy_any = 1;
         s.update_pending = 1;
       },
       "update3"},
      {"update ready", [](DashboardState& s) { s.update_pending = 1; }, "-"},
      {"update ready but LV1 closed",
       [](DashboardState& s) {
         s.update_pending = 1;
         s.lv1_running = 0;
       },
       ""},
      {"update ready but nothing installed",
       [](DashboardState& s) {
         s.update_pending = 1;
         s.installed[0] = 0;
       },
       ""},
      {"nothing to say", [](DashboardState&) {}, ""},
  };
  for (const auto& c : cases) {
    DashboardState st = connected_state(kWing);
    c.change(st);
    JsonValue m = model_of(st);
    const JsonValue* n = json_find(m, "notice");
    // An empty expected action means the model must have no notice key at all.
    if (!*c.action) {
      EXPECT_EQ(n, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(n, nullptr) << c.what;
    if (std::string(c.action) == "-") {
      EXPECT_EQ(json_get_string(*n, "kind"), "info");
      EXPECT_EQ(json_get_string(*n, "action"), "");
      EXPECT_FALSE(flag(*n, "enabled"));
    } else {
      EXPECT_EQ(json_get_string(*n, "action"), c.action) << c.what;
      EXPECT_FALSE(flag(*n, "enabled")) << c.what;  // LV1 runs
    }
  }
  // The blocked notice is enabled only once LV1 is closed.
  DashboardState closed = connected_state(kWing);
  closed.blocked = 1;
  closed.lv1_running = 0;
  EXPECT_TRUE(flag(*json_find(model_of(closed), "notice"), "enabled"));
}

// With no card shown, installAnyway needs a found LV1 and no block. It also goes away once any
// console is installed.
TEST(NothingFound, InstallAnywayAndAddressEntries) {
  DashboardState st;
  dashboard_state_init(st);
  JsonValue m = model_of(st);
  EXPECT_TRUE(flag(m, "nothing"));
  EXPECT_FALSE(flag(m, "installAnyway"));  // no LV1
  EXPECT_TRUE(json_find(m, "nothingAddr")->items.empty());
  st.lv1_version = "17.3.50.135";
  st.lv1_found = 1;
  EXPECT_TRUE(flag(model_of(st), "installAnyway"));
  st.blocked = 1;
  EXPECT_FALSE(flag(model_of(st), "installAnyway"));
  st.blocked = 0;

  // Slot 1 is installed and on but no card is shown. That gives exactly one address entry, with c
  // = 1, and turns installAnyway off.
  st.installed[1] = st.on[1] = 1;
  m = model_of(st);
  EXPECT_FALSE(flag(m, "installAnyway"));
  const auto& entries = json_find(m, "nothingAddr")->items;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(json_find(entries[0], "c")->number, 1);
  EXPECT_EQ(json_get_string(entries[0], "btn"), "X32 / M32 address\u2026");
  EXPECT_EQ(json_get_string(*json_find(entries[0], "addr"), "title"), "Address of the X32 / M32");

  st.installed[0] = st.on[0] = 1;
  st.hands_off[0] = 1;  // a shared card takes no address
  // Slot 0 is hands off, so it adds no second entry.
  EXPECT_EQ(json_find(model_of(st), "nothingAddr")->items.size(), 1u);
  // Once a card is shown, no entries.
  EXPECT_TRUE(json_find(model_of(connected_state(kWing)), "nothingAddr")->items.empty());
}

// A failed action is styled from its flag, whatever its words.
TEST(ActionMessage, FailureComesFromTheFlag) {
  // Each message is passed through verbatim. Only messageBad follows the flag, whatever words the
  // message contains.
  struct Case {
    const char* text;
    bool failed;
  } cases[] = {
      {"Installed, but could not switch it on \u2014 access denied", true},
      {"Installed, but could not leave the Behringer WING off \u2014 disk full", true},
      {"Could not install \u2014 the folder is read-only", true},
      {"Installed. Start eMotion LV1 and assign the card.", false},
      {"Kestrune is installed. It starts with LV1 \u2014 close and reopen LV1 once.", false},
      {"Saved. Kestrune uses 10.0.0.1 the next time it looks for the console - after a dropout, or when LV1 starts.",
       false},
  };
  for (const auto& c : cases) {
    PageModelInputs in;
    in.message = c.text;
    in.message_failed = c.failed;
    JsonValue m = model_of(connected_state(kWing), in);
    EXPECT_EQ(json_get_string(m, "message"), c.text);
    EXPECT_EQ(flag(m, "messageBad"), c.failed) << c.text;
  }
}

TEST(Confirms, RemoveAndUpdateLists) {
  DashboardState st = both_connected();
  // With slot 1 uninstalled, the remove list holds only the WING and its card, and there is no
  // update confirmation.
  st.installed[1] = 0;
  st.on[1] = 0;
  JsonValue m = model_of(st);
  const auto& list = json_find(*json_find(m, "confirmRemove"), "list")->items;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(json_get_string(list[0], "name"), "WING Rack");
  EXPECT_EQ(json_get_string(list[0], "card"), "WSG card");
  EXPECT_EQ(json_find(m, "confirmUpdate"), nullptr);
  // Marking slot 1 as legacy adds an update list of two entries, the second flagged beta, and sets
  // legacyAny.
  st.legacy[1] = 1;
  st.legacy_any = 1;
  m = model_of(st);
  const auto& up = json_find(*json_find(m, "confirmUpdate"), "list")->items;
  ASSERT_EQ(up.size(), 2u);
  EXPECT_TRUE(flag(up[1], "beta"));
  EXPECT_TRUE(flag(m, "legacyAny"));
}

TEST(PageModel, HostileTextsStayValidJson) {
  DashboardState st = connected_state(kX32);
  // The desk line holds quotes, a backslash and control bytes. The meta line takes the second
  // field as the address and the fifth as the firmware, so "4.06\n" keeps its newline.
  std::strcpy(st.snapshot[1].desk_line, "X32,10.0.0.1,\"na\\me\"\t\x01,M32\x02,4.06\n");
  // The status text has no terminator, so the builder must stay within the array's size.
  std::memset(st.snapshot[1].status_text, '\x7f', sizeof st.snapshot[1].status_text);  // no NUL
  st.lv1_version = "17.\"3\\";
  st.typed_ip[1] = "\xff\xfe\"";
  PageModelInputs in;
  // The message has an embedded NUL and is ten bytes long. It must come back at the same length.
  in.message = std::string("bad \0 byte", 10);
  // The version comes back with "Kestrune " in front and its newline kept.
  in.version = "3.2.0\n";
  JsonValue m = model_of(st, in);
  EXPECT_EQ(json_get_string(m, "message"), in.message);
  EXPECT_EQ(json_get_string(m, "version"), "Kestrune 3.2.0\n");
  EXPECT_EQ(json_get_string(*json_find(m, "lv1"), "version"), st.lv1_version);
  const auto& cards = json_find(m, "cards")->items;
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(json_get_string(cards[0], "meta"), "X-WSG card \u00b7 10.0.0.1 \u00b7 fw 4.06\n");
  EXPECT_EQ(json_get_string(*json_find(cards[0], "addr"), "set"), "\xff\xfe\"");
}

// Goes end to end through load_page_model with the fake. LV1 runs, and slot 0 is installed, on,
// discovered and answering, while the fake reports no loader block.
TEST(LoadPageModel, GathersBuildsAndParses) {
  test::FakeSources src;
  src.running = true;
  src.version = "17.3.50.135";
  src.installed[0] = src.on[0] = true;
  src.disc[0].found = 1;
  src.disc[0].line = test::kWingLine;
  src.snap[0] = test::live_snapshot(true, test::kWingLine);
  LinkAgeMemory ages;
  JsonValue m;
  ASSERT_TRUE(load_page_model(src, ages, "3.2.0", m));
  EXPECT_EQ(json_get_string(m, "version"), "Kestrune 3.2.0");
  EXPECT_EQ(json_get_string(m, "message"), "");
  EXPECT_FALSE(flag(m, "busy"));
  EXPECT_EQ(json_find(m, "fakeModal"), nullptr);  // preview keys only in the preview
  EXPECT_EQ(str(m, "header", "pill"), "WING Rack \u00b7 not in a rack slot");
  // The answering slot 0 records the fake clock's value, 1000, as the time its link was last up.
  EXPECT_EQ(ages.last_up[0], src.now);
}

}  // namespace
}  // namespace ks::tray
