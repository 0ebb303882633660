// ks-test: timeout=300
// The scenario runner's own checks on the stand-in's end: a run the test started must end by
// itself once its script has, and one that does not fails the test with what went wrong, soon
// after the script's last line rather than at the run's time limit. A program that ends its
// journal as the stand-in does stands in for it here.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "sim/lv1/scenario/lv1_scenario.h"

namespace ks::sim {
namespace {

RunResult run_fault(const std::string& word, uint32_t timeout_ms) {
  Scenario s("runner-" + word);
  s.use_program(KS_EXIT_FAULT_STAND_IN);
  return s.run(word + "\n", timeout_ms);
}

TEST(ScenarioRunner, AStandInAliveAfterItsScriptEndedFailsTheTestAndIsEnded) {
  RunResult r;
  // The run's own limit is far off: only the grace after the script's end can end it.
  EXPECT_NONFATAL_FAILURE(r = run_fault("linger", 600000),
                          "LV1 stand-in hung on its way out after its script ended");
  EXPECT_TRUE(r.hung_at_exit);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0xDEADu) << "the runner ended it";
  EXPECT_FALSE(r.finished());
  ASSERT_FALSE(r.journal.lines.empty());
  EXPECT_EQ(r.journal.lines.back().text, "done");
}

TEST(ScenarioRunner, OtherEndsThatAreNoFinishFailTheTest) {
  struct Case {
    const char* word;
    uint32_t timeout_ms;
    const char* failure;
  } cases[] = {
      {"crash", 60000, "LV1 stand-in ended with exit code 3 after its whole script ran"},
      {"stall", 3000, "LV1 stand-in timed out before its script ended"},
  };
  for (const Case& c : cases) {
    RunResult r;
    EXPECT_NONFATAL_FAILURE(r = run_fault(c.word, c.timeout_ms), c.failure);
    EXPECT_FALSE(r.finished()) << c.word;
    EXPECT_FALSE(r.hung_at_exit) << c.word;
  }
}

TEST(ScenarioRunner, AStandInThatEndsByItselfIsNoFault) {
  const RunResult r = run_fault("", 60000);
  EXPECT_TRUE(r.finished());
  EXPECT_EQ(r.unfinished(), "");
}

}  // namespace
}  // namespace ks::sim
