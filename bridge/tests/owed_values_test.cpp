// The record of what the desk owes LV1, slot by slot: one sender at a time, a newer value never
// lost to an older one's settle, and a value the desk-back decision dropped never owed again.
#include "bridge/owed_values.h"

#include <gtest/gtest.h>

#include <vector>

namespace ks {
namespace {

// One scripted action on channel 3's gain slot; `value` is read only by the two owe ops and stays
// 0 for the others.
struct Step {
  // `owe` and `owe_module` differ only in the origin they record, and `drop_lv1_only` passes an
  // LV1 origin filter while `drop_any` passes none.
  enum Op { owe, owe_module, take, settle_taken, settle_not_taken, drop_lv1_only, drop_any } op;
  double value = 0;
};

// One story: the steps to play in order, then whether the slot should still be owed and, if so,
// with which value.
struct Case {
  const char* name;
  std::vector<Step> steps;
  bool owed_after;
  double value_after;
};

// Resetting before and after each case means every story starts from an empty record and leaves
// nothing owed for the next one.
class OwedSlot : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override { owed_values_reset(); }
  void TearDown() override { owed_values_reset(); }
};

TEST_P(OwedSlot, Story) {
  const Case& c = GetParam();
  // Carries the last take into the following settle step, so each settle reports on the value that
  // was actually taken.
  OwedTake took;
  for (const Step& s : c.steps) {
    // `drop_owed` takes a pointer to the origin to keep, so the origin must live in a named
    // variable.
    const OwedOrigin lv1 = OwedOrigin::lv1;
    switch (s.op) {
      case Step::owe: owe_value(3, OwedKind::gain, s.value, OwedOrigin::lv1); break;
      case Step::owe_module: owe_value(3, OwedKind::gain, s.value, OwedOrigin::module); break;
      // A refused take aborts the story here, because the settle steps after it would report on a
      // take that never happened.
      case Step::take: ASSERT_TRUE(take_owed(3, OwedKind::gain, &took)) << c.name; break;
      case Step::settle_taken: settle_owed(3, OwedKind::gain, took, true); break;
      case Step::settle_not_taken: settle_owed(3, OwedKind::gain, took, false); break;
      case Step::drop_lv1_only: drop_owed(3, OwedKind::gain, &lv1); break;
      case Step::drop_any: drop_owed(3, OwedKind::gain); break;
    }
  }
  double v = 0;
  // `v` holds a meaningful value only when a value is still owed, so it is compared only in that
  // case.
  EXPECT_EQ(owed_value(3, OwedKind::gain, &v), c.owed_after) << c.name;
  if (c.owed_after) {
    EXPECT_EQ(v, c.value_after) << c.name;
  }
  OwedTake next;
  // Every story ends settled, so no sender holds the slot and a new take succeeds exactly when
  // something is still owed.
  EXPECT_EQ(take_owed(3, OwedKind::gain, &next), c.owed_after) << c.name << ": nothing to send";
  // Only the gain slot is touched, so the phantom slot of the same channel must still be free.
  EXPECT_FALSE(owed_busy(3, OwedKind::phantom)) << c.name << ": the other kind is its own slot";
}

INSTANTIATE_TEST_SUITE_P(
    Owed, OwedSlot,
    ::testing::Values(
        Case{"taken by the desk", {{Step::owe, 10}, {Step::take}, {Step::settle_taken}}, false, 0},
        Case{"not taken: owed again",
             {{Step::owe, 10}, {Step::take}, {Step::settle_not_taken}},
             true,
             10},
        Case{"a newer value while sending: owed after the send",
             {{Step::owe, 10}, {Step::take}, {Step::owe, 12}, {Step::settle_taken}},
             true,
             12},
        Case{"a newer value while sending that the desk did not take: the newer one waits",
             {{Step::owe, 10}, {Step::take}, {Step::owe, 12}, {Step::settle_not_taken}},
             true,
             12},
        Case{"dropped by the decision while sending: never owed again",
             {{Step::owe, 10}, {Step::take}, {Step::drop_any}, {Step::settle_not_taken}},
             false,
             0},
        Case{"a later owe replaces the owed value", {{Step::owe, 10}, {Step::owe, 11}}, true, 11},
        Case{"the desk wins over LV1's value", {{Step::owe, 10}, {Step::drop_lv1_only}}, false, 0},
        Case{"a session load's value is not LV1's to drop",
             {{Step::owe_module, 20}, {Step::drop_lv1_only}},
             true,
             20}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Uses the phantom slot of channel 0; owe_value returns true only when a wait starts, not when it
// replaces a waiting value.
TEST(OwedValues, OneSenderAtATimeAndAWaitBeganOnce) {
  owed_values_reset();
  EXPECT_TRUE(owe_value(0, OwedKind::phantom, 1, OwedOrigin::lv1)) << "a wait begins";
  EXPECT_FALSE(owe_value(0, OwedKind::phantom, 0, OwedOrigin::lv1)) << "it only replaces";
  OwedTake a, b;
  ASSERT_TRUE(take_owed(0, OwedKind::phantom, &a));
  // The take carries the latest owed value, 0, not the first one, 1.
  EXPECT_EQ(a.value, 0);
  EXPECT_FALSE(take_owed(0, OwedKind::phantom, &b)) << "a second sender while one sends";
  EXPECT_TRUE(owed_busy(0, OwedKind::phantom)) << "being sent: a newer write must not pass it";
  EXPECT_FALSE(owe_value(0, OwedKind::phantom, 1, OwedOrigin::lv1)) << "busy: no new wait";
  settle_owed(0, OwedKind::phantom, a, true);
  ASSERT_TRUE(take_owed(0, OwedKind::phantom, &b));
  EXPECT_EQ(b.value, 1);
  settle_owed(0, OwedKind::phantom, b, true);
  EXPECT_FALSE(owed_busy(0, OwedKind::phantom));
  // Channel 64 and channel -1 are both refused.
  EXPECT_FALSE(owe_value(64, OwedKind::gain, 1, OwedOrigin::lv1)) << "no such channel";
  EXPECT_FALSE(owe_value(-1, OwedKind::gain, 1, OwedOrigin::lv1)) << "no such channel";

  // The hold flag is set and cleared by its own pair of calls.
  hold_owed_values();
  EXPECT_TRUE(owed_values_held());
  release_owed_values();
  EXPECT_FALSE(owed_values_held());
  owed_values_reset();
}

}  // namespace
}  // namespace ks
