// Finding, choosing and re-finding the desk, against a scripted discover slot.
#include "bridge/discovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/config.h"
#include "bridge/desk.h"
#include "bridge/lifecycle.h"
#include "bridge/status_block.h"
#include "bridge/tests/support/framework_fixture.h"
#include "bridge/timebase.h"
#include "os/file.h"
#include "os/tests/support/manual_clock.h"
#include "os/thread.h"

namespace ks {
namespace {

// Each text field is written with snprintf, so a value longer than its field is cut and still
// NUL-terminated. In the tests' log lines, card 1 reads as "SoundGrid card yes", 0 as "NO" and -1
// as "unknown".
DeskAnswer answer(const char* ip, const char* id, int32_t card, const char* name = "FOH",
                  const char* model = "ngc-full") {
  // Value-initialised, so any bytes that snprintf does not reach stay zero.
  DeskAnswer a{};
  std::snprintf(a.ip, sizeof a.ip, "%s", ip);
  std::snprintf(a.id, sizeof a.id, "%s", id);
  std::snprintf(a.name, sizeof a.name, "%s", name);
  std::snprintf(a.model, sizeof a.model, "%s", model);
  a.card = card;
  return a;
}

// What the scripted discover answers: per asked address ("" for a general search).
struct Script {
  // Guards answers and calls, because the discovery thread calls the slot while the test thread
  // reads and scripts it.
  std::mutex mu;
  std::map<std::string, std::vector<DeskAnswer>> answers;
  // Each call's asked address together with the clock tick at the time of the call, so the tests
  // can check how far apart sweeps are.
  std::vector<std::pair<std::string, Tick>> calls;
  // When this is null, calls are recorded at tick 0.
  Clock* clock = nullptr;
  // Replaces the whole answer list for one address, so a later set for the same address does not
  // add to the earlier one.
  void set(const std::string& ip, std::vector<DeskAnswer> a) {
    std::lock_guard<std::mutex> g(mu);
    answers[ip] = std::move(a);
  }
  // Returns a copy taken under the lock, so the caller can iterate it while the discovery thread
  // keeps appending.
  std::vector<std::pair<std::string, Tick>> taken() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }
};
// This is a global because scripted_discover is a plain function with no captures. The fixture
// empties it in SetUp so no test sees another test's script.
Script g_script;

// Records the call, then copies at most max scripted answers for the asked address into out and
// returns how many were copied. A null ip is keyed as "", the general search. The last argument is
// ignored.
int32_t KS_ABI scripted_discover(const char* ip, DeskAnswer* out, int32_t max, uint32_t) {
  std::lock_guard<std::mutex> g(g_script.mu);
  std::string key = ip ? ip : "";
  g_script.calls.push_back({key, g_script.clock ? g_script.clock->now() : 0});
  // operator[] inserts an empty list for an address that was never scripted, so such an address
  // answers with 0 answers.
  const auto& list = g_script.answers[key];
  int n = 0;
  for (const auto& a : list) {
    if (n >= max) break;
    out[n++] = a;
  }
  return n;
}

// Before each test it resets discovery and the status block, points the block at this test's own
// StatusBlock, installs the manual clock, empties the script and puts scripted_discover in the
// desk's discover slot.
class Discovery : public FrameworkTest {
protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    discovery_reset();
    status_block_reset();
    // The block is reset before it is handed this test's memory, so reads through `block` see only
    // what the code under test published in this test.
    status_block_use_memory(block.get());
    set_bridge_clock(&clock);
    {
      std::lock_guard<std::mutex> g(g_script.mu);
      g_script.answers.clear();
      g_script.calls.clear();
      // From here on, recorded call times come from this test's clock.
      g_script.clock = &clock;
    }
    // Every discovery path the tests drive reaches the scripted answers through this slot.
    desk().desc.discover = scripted_discover;
    cfg = path_join(dir, "wing.cfg");
  }
  void TearDown() override {
    // The framework is shut down first, so a running discovery thread has stopped before the state
    // it uses is reset.
    framework_shutdown();
    status_block_reset();
    discovery_reset();
    FrameworkTest::TearDown();
  }
  // Writes the file, points the host at it and loads it, in that order, so the text given here
  // becomes the loaded configuration.
  void settings_file(const std::string& text) {
    write_text(cfg, text);
    use_host(cfg);
    config_load(cfg);
  }
  // Counts host log lines that contain needle. The tests compare the count with 1 to check that a
  // line is written once and not repeated.
  int logged(const std::string& needle) {
    return static_cast<int>(host().lines_with(needle).size());
  }

  std::unique_ptr<StatusBlock> block = std::make_unique<StatusBlock>();
  // The clock starts at tick 1000.
  ManualClock clock{1000, ManualClock::Mode::automatic};
  std::string cfg;
};

// choose_answer returns the index to take, or -1, and writes the reason. With no console= set, one
// answer is taken unless its card is 0, and card -1 counts as a card. Among several answers,
// exactly one with card 1 is taken, while a card plus an unknown needs a choice. With console=
// set, the ids are matched without regard to case.
TEST(ChooseAnswer, DecisionTable) {
  struct Case {
    const char* what;
    const char* console;
    std::vector<DeskAnswer> answers;
    int index;
    DiscoveryDecision decision;
  };
  const Case cases[] = {
      {"nothing", "", {}, -1, DiscoveryDecision::Nothing},
      {"one with card", "", {answer("10.0.0.1", "S1", 1)}, 0, DiscoveryDecision::OnlyAnswerHasCard},
      {"one with unknown card",
       "",
       {answer("10.0.0.1", "S1", -1)},
       0,
       DiscoveryDecision::OnlyAnswerHasCard},
      {"one without card", "", {answer("10.0.0.1", "S1", 0)}, -1, DiscoveryDecision::ChoiceNeeded},
      {"one of two has a card",
       "",
       {answer("10.0.0.1", "S1", 0), answer("10.0.0.2", "S2", 1)},
       1,
       DiscoveryDecision::OneOfSeveralHasCard},
      {"card and unknown",
       "",
       {answer("10.0.0.1", "S1", 1), answer("10.0.0.2", "S2", -1)},
       -1,
       DiscoveryDecision::ChoiceNeeded},
      {"two with cards",
       "",
       {answer("10.0.0.1", "S1", 1), answer("10.0.0.2", "S2", 1)},
       -1,
       DiscoveryDecision::ChoiceNeeded},
      {"console in another case",
       "s2",
       {answer("10.0.0.1", "S1", 1), answer("10.0.0.2", "S2", 0)},
       1,
       DiscoveryDecision::ChosenFound},
      {"console absent", "S9", {answer("10.0.0.1", "S1", 1)}, -1, DiscoveryDecision::ChosenAbsent},
      {"console set, nothing answers", "S9", {}, -1, DiscoveryDecision::ChosenAbsent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set to 99 first, so the check below proves that choose_answer writes a decision in every
    // case, including the -1 ones.
    uint32_t decision = 99;
    EXPECT_EQ(
        choose_answer(c.answers.data(), static_cast<int>(c.answers.size()), c.console, &decision),
        c.index);
    EXPECT_EQ(decision, static_cast<uint32_t>(c.decision));
  }
}

// The id field is filled with 'A' and has no NUL. A console= of exactly the field's length in
// lowercase must match it, and one character more must not, so the comparison stops at the field's
// size.
TEST(ChooseAnswer, AnIdWithoutItsNulStillCompares) {
  DeskAnswer a = answer("10.0.0.1", "", 1);
  std::memset(a.id, 'A', sizeof a.id);  // no NUL in the field
  uint32_t decision = 0;
  EXPECT_EQ(choose_answer(&a, 1, std::string(sizeof a.id, 'a').c_str(), &decision), 0);
  EXPECT_EQ(choose_answer(&a, 1, std::string(sizeof a.id + 1, 'a').c_str(), &decision), -1);
}

// pick_answer publishes the answers and the decision to the status block. Here 4 is the stored
// decision for the ChoiceNeeded case, and later 2 is stored for ChosenFound.
TEST_F(Discovery, PickPublishesAnswersAndLogsOnlyChanges) {
  settings_file("console=\n");
  std::vector<DeskAnswer> two = {answer("10.0.0.1", "S1", 1, "FOH"),
                                 answer("10.0.0.2", "S2", -1, "MON")};
  EXPECT_EQ(pick_answer(two.data(), 2), -1);
  EXPECT_EQ(block->discovery_decision, 4u);
  EXPECT_EQ(block->answer_count, 2u);
  EXPECT_STREQ(block->answers[1].ip, "10.0.0.2");
  EXPECT_EQ(block->answers[1].card, -1);
  EXPECT_EQ(
      logged(
          "[desk] 2 answered: ngc-full FOH at 10.0.0.1 (id S1, SoundGrid card yes); ngc-full MON at 10.0.0.2 "
          "(id S2, SoundGrid card unknown) -> "),
      1);
  // The same answers with the same outcome add no second log line.
  EXPECT_EQ(pick_answer(two.data(), 2), -1);
  EXPECT_EQ(logged("[desk] 2 answered"), 1) << "the same answers are logged once";

  // console= written by the tray is read again at the next pick.
  write_text(cfg, "console=s2\n");
  // The file is read again here, so console=s2 now selects the answer with id S2 at index 1.
  EXPECT_EQ(pick_answer(two.data(), 2), 1);
  EXPECT_EQ(block->discovery_decision, 2u);
  EXPECT_STREQ(block->chosen_console, "s2");
  EXPECT_EQ(logged("-> MON, "), 1);

  std::vector<DeskAnswer> many;
  // Eight answers are published, but the test expects the block to keep only the first six.
  for (int i = 0; i < 8; ++i)
    many.push_back(answer(("10.0.1." + std::to_string(i)).c_str(), "X", 0));
  pick_answer(many.data(), 8);
  EXPECT_EQ(block->answer_count, 6u) << "the block holds six";
}

// With ip= set but no console=, stop is set to 1 and no search is made anywhere else. The first
// two sweeps fail with the same text, and the nothing-answers line is logged once. On the third
// sweep the configured address is taken with an empty id and no check.
TEST_F(Discovery, SilentConfiguredAddressIsConnectedUncheckedAfterThreeSweeps) {
  settings_file("ip=198.51.100.7\n");
  DeskAnswer out{};
  // stop starts at 9, so each check shows that the call wrote it.
  uint8_t stop = 9;
  char text[96];
  for (int sweep = 1; sweep <= 2; ++sweep) {
    EXPECT_FALSE(ask_configured_address(&out, &stop, text, sizeof text)) << sweep;
    EXPECT_EQ(stop, 1) << "no console= says which console belongs there: do not search elsewhere";
    EXPECT_STREQ(text, "Nothing answers at 198.51.100.7, the address set for this console");
    EXPECT_EQ(status_address().state, uint32_t(AddressState::NothingAtIp));
  }
  EXPECT_EQ(logged("[ip] nothing answers at 198.51.100.7 - asking there again"), 1)
      << "logged once";
  EXPECT_TRUE(ask_configured_address(&out, &stop, text, sizeof text));
  EXPECT_STREQ(out.ip, "198.51.100.7");
  EXPECT_STREQ(out.id, "");
  EXPECT_EQ(status_address().state, uint32_t(AddressState::Ok));
  EXPECT_EQ(logged("in 3 sweeps - connecting there UNCHECKED"), 1);

  // A new address starts the count again.
  write_text(cfg, "ip=198.51.100.8\n");
  // Reloading picks up the new ip= and restarts the count: two failures, then an unchecked connect
  // on the third sweep.
  config_reload_address();
  EXPECT_FALSE(ask_configured_address(&out, &stop, text, sizeof text));
  EXPECT_FALSE(ask_configured_address(&out, &stop, text, sizeof text));
  EXPECT_TRUE(ask_configured_address(&out, &stop, text, sizeof text));
  EXPECT_STREQ(out.ip, "198.51.100.8");
}

// With console=S1 the outcomes are these. Silence sets stop to 0, which allows a search
// everywhere. A different id at the address is refused, with state OtherConsoleAtIp and that
// console's id recorded. An answer that carries another sender address is not taken. The chosen id
// in any case is taken even when card is 0.
TEST_F(Discovery, ConfiguredAddressOutcomes) {
  settings_file("ip=198.51.100.7\nconsole=S1\n");
  DeskAnswer out{};
  uint8_t stop = 9;
  char text[96];

  // Nothing answers, console= set: look everywhere.
  EXPECT_FALSE(ask_configured_address(&out, &stop, text, sizeof text));
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(logged("[ip] nothing answers at 198.51.100.7 - looking everywhere for console= S1"), 1);

  // Another console answers there.
  g_script.set("198.51.100.7", {answer("198.51.100.7", "S2", 1, "MON")});
  EXPECT_FALSE(ask_configured_address(&out, &stop, text, sizeof text));
  EXPECT_EQ(stop, 0);
  EXPECT_STREQ(text, "198.51.100.7 is MON - not the console chosen in Setup");
  AddressCheck a = status_address();
  EXPECT_EQ(a.state, uint32_t(AddressState::OtherConsoleAtIp));
  EXPECT_STREQ(a.id, "S2");
  EXPECT_EQ(logged("answers as ngc-full MON, id S2 - but console= is S1: NOT connecting"), 1);

  // An answer from elsewhere is not the answer of the asked address.
  g_script.set("198.51.100.7", {answer("198.51.100.99", "S1", 1)});
  EXPECT_FALSE(ask_configured_address(&out, &stop, text, sizeof text));

  // The chosen console, in another case.
  g_script.set("198.51.100.7", {answer("198.51.100.7", "s1", 0, "FOH")});
  EXPECT_TRUE(ask_configured_address(&out, &stop, text, sizeof text));
  EXPECT_STREQ(out.id, "s1");
  EXPECT_EQ(
      logged(
          "[ip] 198.51.100.7 answers: ngc-full FOH, id s1, SoundGrid card NO - using it (it is the console "
          "chosen in Setup)"),
      1);
  EXPECT_EQ(status_address().state, uint32_t(AddressState::Ok));
}

// The console answers from its address as the network writes it; the setting may be written with
// leading zeros. The same address is the same console, whichever way it is written.
TEST_F(Discovery, TheConfiguredAddressIsMatchedAsAnAddressNotAsText) {
  struct Case {
    const char* ip;       // as written in the settings file
    const char* answer;   // the sender's address the driver reports
    const char* console;  // console=
    const char* id;       // the answering console's id
    bool taken;
    AddressState state;
  } cases[] = {
      {"192.168.001.010", "192.168.1.10", "", "S1", true, AddressState::Ok},
      {"010.000.000.001", "10.0.0.1", "S1", "s1", true, AddressState::Ok},
      {"192.168.1.10", "192.168.1.10", "", "S1", true, AddressState::Ok},
      {"192.168.001.010", "192.168.1.10", "S1", "S2", false, AddressState::OtherConsoleAtIp},
      {"192.168.001.010", "192.168.1.100", "", "S1", false, AddressState::NothingAtIp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " answered from " + c.answer);
    // Discovery is reset for each case, so a sweep count or address state left by the previous
    // case does not change the outcome.
    discovery_reset();
    settings_file(std::string("ip=") + c.ip + "\nconsole=" + c.console + "\n");
    // The script is keyed by the address exactly as written in the settings, since that is the
    // text the code asks with.
    g_script.set(c.ip, {answer(c.answer, c.id, 1, "FOH")});
    DeskAnswer out{};
    uint8_t stop = 9;
    char text[96];
    EXPECT_EQ(ask_configured_address(&out, &stop, text, sizeof text), c.taken);
    EXPECT_EQ(status_address().state, uint32_t(c.state));
    if (c.taken) {
      EXPECT_STREQ(out.id, c.id) << "the answer itself, not an unchecked connect";
      EXPECT_EQ(logged(std::string("[ip] ") + c.ip + " answers: ngc-full FOH, id " + c.id), 1);
    }
    // The log is cleared, so each case's logged() count covers only that case.
    host().clear();
  }
}

TEST_F(Discovery, SweepAsksTheAddressFirstAndSearchesWhenAllowed) {
  settings_file("ip=198.51.100.7\nconsole=S2\n");
  g_script.set("", {answer("10.0.0.1", "S1", 1), answer("10.0.0.2", "S2", 1)});
  DeskAnswer out{};
  ASSERT_TRUE(discovery_sweep(0, &out));
  EXPECT_STREQ(out.ip, "10.0.0.2");
  auto calls = g_script.taken();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "198.51.100.7");
  EXPECT_EQ(calls[1].first, "");
  EXPECT_EQ(logged("[bridge] discovery sweep 1 ..."), 1);
}

// With no answers the joined list is empty, so two spaces separate the colon from the arrow, and
// no "(none)" placeholder is written.
TEST_F(Discovery, NoAnswersJoinNothingInTheAnswersLine) {
  settings_file("");
  EXPECT_EQ(pick_answer(nullptr, 0), -1);
  EXPECT_EQ(logged("[desk] 0 answered:  -> nothing yet"), 1);
  settings_file("console=S9\n");
  EXPECT_EQ(pick_answer(nullptr, 0), -1);
  EXPECT_EQ(logged("[desk] 0 answered:  -> the console chosen in Setup is not among them"), 1);
  EXPECT_EQ(logged("(none)"), 0);
}

// Two answers, one with card 1 and one unknown, are not taken: decision 4 and a status text that
// asks for a choice. Index 1 is not a sweep that gets logged.
TEST_F(Discovery, SeveralConsolesLeaveTheChoiceToSetup) {
  settings_file("");
  g_script.set("", {answer("10.0.0.1", "S1", 1), answer("10.0.0.2", "S2", -1)});
  DeskAnswer out{};
  EXPECT_FALSE(discovery_sweep(1, &out));
  EXPECT_EQ(block->discovery_decision, 4u);
  EXPECT_STREQ(block->status_text, "Several consoles found - choose this LV1's in Kestrune Setup");
  EXPECT_EQ(logged("discovery sweep"), 0) << "only every fifth sweep says so";
}

// The replaced slot adds the desk once 16 calls have been recorded, so the 17th sweep finds it.
// With no ip= set, each sweep makes exactly one call. Of the gaps between calls, the first 15 are
// 4000 ticks and the next one is 15000.
TEST_F(Discovery, ThreadSpacesSweepsThenTakesTheDeskAndStartsTheWatcher) {
  settings_file("");
  // The desk appears at the 17th sweep.
  desk().desc.discover = [](const char* ip, DeskAnswer* out, int32_t max,
                            uint32_t wait) -> int32_t {
    int32_t n = scripted_discover(ip, out, max, wait);
    // This runs after scripted_discover has returned and released g_script.mu. taken() locks the
    // same non-recursive mutex, so calling it while the lock is held would deadlock.
    if (g_script.taken().size() == 16) g_script.set("", {answer("10.0.0.9", "S9", 1)});
    return n;
  };
  install_discovery_hooks();
  framework_start();
  // Polls for at most about 2000 × 2 ms of real time for the thread to choose the desk.
  for (int i = 0; i < 2000 && !desk_chosen(); ++i) sleep_ms(2);
  ASSERT_TRUE(desk_chosen());
  EXPECT_TRUE(watcher_started());
  EXPECT_FALSE(searching());
  EXPECT_STREQ(desk_identity().ip, "10.0.0.9");
  // framework_shutdown returns true when the discovery thread stopped in time.
  EXPECT_TRUE(framework_shutdown()) << "the discovery thread came back in time";
  auto calls = g_script.taken();
  ASSERT_GE(calls.size(), 17u);
  // i runs from 1 to 16, so it checks the 16 gaps between the first 17 calls.
  for (size_t i = 1; i < 17; ++i)
    EXPECT_EQ(ticks_elapsed(calls[i].second, calls[i - 1].second), i <= 15 ? 4000u : 15000u)
        << "before sweep " << i + 1;
  EXPECT_EQ(desk().calls_of("adopt 10.0.0.9").size(), 1u);
  EXPECT_EQ(desk().calls_of("connect 10.0.0.9").size(), 1u);
}

// Starts the clock at 5000. take() makes a desk current as if discovery had chosen it, and run()
// calls refind_tick once and then advances the clock 1000 ticks for each second of ms.
class Refind : public Discovery {
protected:
  void SetUp() override {
    Discovery::SetUp();
    clock.set(5000);
  }
  void take(const DeskAnswer& a) {
    use_desk(a);
    set_desk_chosen(true);
  }
  // Ticks every second for `ms`.
  void run(RefindState& r, uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 1000) {
      refind_tick(r);
      clock.advance(1000);
    }
  }
  // Counts only calls with an empty address, which are the general searches.
  size_t general_searches() {
    size_t n = 0;
    for (auto& c : g_script.taken()) n += c.first.empty();
    return n;
  }
};

TEST_F(Refind, LooksAfterTwentySecondsDownAndMovesToTheNewAddress) {
  settings_file("hint=10.0.0.5\n");
  take(answer("10.0.0.5", "S5", 1));
  desk().set_link(false);
  RefindState r;
  run(r, 20000);
  EXPECT_EQ(general_searches(), 0u) << "not before 20 s down";
  g_script.set("", {answer("10.0.0.6", "S7", 1, "MON")});
  run(r, 1000);
  EXPECT_EQ(general_searches(), 1u);
  EXPECT_EQ(status_address().state, uint32_t(AddressState::LookingEverywhere));
  EXPECT_EQ(
      logged(
          "[refind] the link to FOH at 10.0.0.5 has been down for 20 s - looking for it (id S5)"),
      1);

  // Sweeps are 4000 ms apart.
  run(r, 3000);
  EXPECT_EQ(general_searches(), 1u);
  run(r, 1000);
  EXPECT_EQ(general_searches(), 2u);

  g_script.set("", {answer("10.0.0.6", "S7", 1, "MON"), answer("10.0.0.8", "s5", 1)});
  run(r, 4000);
  EXPECT_EQ(
      logged("[refind] FOH (id S5) answers at 10.0.0.8 now, not 10.0.0.5 - moving the link there"),
      1);
  std::string text;
  ASSERT_EQ(read_file(cfg, 4096, text), ReadStatus::ok);
  EXPECT_NE(text.find("hint=10.0.0.8"), std::string::npos) << text;
  EXPECT_EQ(text.find("hint=10.0.0.5"), std::string::npos);
}

// 20000 + 60000 + 30000 + 1000 ms gives ticks from 0 to 110 s down. The calls come at 20 s, then
// 15 gaps of 4000 reaching 80 s, then 95 s and 110 s, which makes 18 calls. Only every fifth sweep
// logs "not found".
TEST_F(Refind, SweepSpacingGrowsAfterFifteen) {
  settings_file("");
  take(answer("10.0.0.5", "S5", 1));
  desk().set_link(false);
  RefindState r;
  run(r, 20000 + 15 * 4000 + 15000 * 2 + 1000);
  auto calls = g_script.taken();
  ASSERT_EQ(calls.size(), 18u);
  for (size_t i = 1; i < calls.size(); ++i)
    EXPECT_EQ(ticks_elapsed(calls[i].second, calls[i - 1].second), i <= 15 ? 4000u : 15000u) << i;
  EXPECT_EQ(logged("[refind] sweep 5: not found"), 1);
  EXPECT_EQ(logged("[refind] sweep 4: not found"), 0);
}

// A serial id, or a console= that names the desk in any case, lets the search go ahead. A "name:"
// id, an address used as the id, or a console= that names another console stops the search and
// logs the reason once.
TEST_F(Refind, WhatTheIdRuleAllows) {
  struct Case {
    const char* what;
    const char* cfg;
    const char* desk_id;
    bool looks;
    const char* line;
  };
  const Case cases[] = {
      // With console= empty the desk's own serial is enough to look for it.
      {"serial, no console=", "", "S5", true, nullptr},
      {"console= names the desk", "console=s5\n", "S5", true, nullptr},
      {"no desk id, console= set", "console=S5\n", "", true, nullptr},
      {"name id, no console=", "", "name:FOH", false,
       "is not answering. Not looking for it at other addresses: its id (name:FOH)"},
      {"address id, no console=", "", "10.0.0.5", false,
       "its id (10.0.0.5) could belong to another desk"},
      {"console= names another", "console=S6\n", "S5", false,
       "and console= now names S6 - another console"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework is reset and SetUp is run again, so each case starts from a fresh fixture
    // inside this one test.
    reset_framework();
    SetUp();
    settings_file(c.cfg);
    take(answer("10.0.0.5", c.desk_id, 1));
    desk().set_link(false);
    RefindState r;
    run(r, 30000);
    EXPECT_EQ(general_searches() > 0, c.looks);
    if (c.line) {
      EXPECT_EQ(logged(c.line), 1) << "once";
    }
  }
}

// When the desk answers at its own address, the code only waits and the state stays Ok. If another
// console held that address in between, the desk's return there restarts the link. Once the link
// is up, one tick logs that it answers again and sets the state back to Ok.
TEST_F(Refind, FoundAtItsOwnAddressWaitsUnlessAnotherConsoleWasThere) {
  settings_file("");
  take(answer("10.0.0.5", "S5", 1));
  desk().set_link(false);
  RefindState r;
  run(r, 20000);
  g_script.set("", {answer("10.0.0.5", "S5", 1)});
  run(r, 1000);
  EXPECT_EQ(
      logged(
          "answers discovery at its own address 10.0.0.5 - waiting for the control link to come back"),
      1);
  EXPECT_EQ(status_address().state, uint32_t(AddressState::Ok));

  // Another console holds the address for a while, then the desk is back there.
  g_script.set("", {answer("10.0.0.5", "S6", 1, "MON")});
  run(r, 4000);
  g_script.set("", {answer("10.0.0.5", "S5", 1)});
  run(r, 4000);
  EXPECT_EQ(logged("[refind] FOH (id S5) answers at 10.0.0.5 again - restarting the link there"),
            1);

  // The link comes back: state back to Ok with a line.
  desk().set_link(true);
  AddressCheck a = status_address();
  // The state is forced to LookingEverywhere, so the next tick has a state to bring back to Ok.
  a.state = uint32_t(AddressState::LookingEverywhere);
  status_set_address(a);
  refind_tick(r);
  EXPECT_EQ(logged("[refind] FOH answers again at 10.0.0.5"), 1);
  EXPECT_EQ(status_address().state, uint32_t(AddressState::Ok));
}

}  // namespace
}  // namespace ks
