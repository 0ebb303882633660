// End to end: LV1 registers its WING callback again and again, each time from two threads at
// once, so that one thread's start of the console module races the other's look at the live card.
// Every start must end attached to the card: a module left unattached never hears LV1's card
// (no seeding, no desk moves reaching LV1) until the card changes. The losing interleaving is a
// matter of microseconds, so the rounds are many (about 10 s under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "sim/lv1/scenario/lv1_scenario.h"
#include "sim/lv1/script_text.h"
#include "tests/modules_support.h"

namespace ks::sim {
namespace {

TEST(ModulesAttachRace, EveryStartRacedByAnotherLv1ThreadEndsAttached) {
  constexpr int kStarts = 6000;
  Scenario s("attachrace");
  const std::string fakes = windows_path(KS_FAKE_MODULES);
  const std::string modules = s.loader_folder() + "\\modules";
  CreateDirectoryA(modules.c_str(), nullptr);
  const std::string from = fakes + "\\fake_module_wing_good.dll";
  ASSERT_TRUE(
      CopyFileA((from + ".sig").c_str(), (modules + "\\wing-4.2.0.dll.sig").c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(from.c_str(), (modules + "\\wing-4.2.0.dll").c_str(), FALSE));

  // The watcher's first pass loads and starts the module for the card; then each round stops it
  // (LV1 lets go of its only card) and registers the callback from two threads at once: one
  // starts the module, the other finds module_lock taken and only refreshes the live card.
  std::string script = card_setup_script("box b 11 2") + "callback g\nsleep 1500\n";
  for (int i = 0; i < kStarts; ++i)
    script += "callback g -\nasync callback g\nasync callback g\njoin\n";
  const RunResult r = s.run(script, 300000);
  ASSERT_TRUE(r.finished()) << "exit " << r.exit_code << (r.timed_out ? " (timed out)" : "");

  // Each round: the start it made is followed by an attach before the round ends.
  int starts = 0, unattached = 0, rounds = 0;
  bool open = false;  // a start seen, its attach not yet
  for (const JournalLine& l : r.journal.lines) {
    if (l.text == "module good start") {
      if (open) ++unattached;
      open = true;
      ++starts;
    } else if (l.text == "module good attach") {
      open = false;
    } else if (l.text == "joined") {
      ++rounds;
      if (open) ++unattached;
      open = false;
    }
  }
  EXPECT_EQ(rounds, kStarts);
  // The first start is the watcher's; every round makes one more.
  EXPECT_GE(starts, kStarts);
  EXPECT_EQ(unattached, 0) << "of " << starts << " starts";
}

}  // namespace
}  // namespace ks::sim
