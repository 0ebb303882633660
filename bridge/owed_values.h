// What the desk owes LV1: per channel and kind (gain, 48 V), LV1's latest value that the desk has
// not taken yet, whatever kept it from the desk. The one record that the value writer, the
// deferred writer and the watcher's desk-back decision read and write; the rule it follows is
// the state table in owed_values.cpp.
#pragma once

#include <cstdint>

namespace ks {

enum class OwedKind : uint8_t { gain, phantom };

// Whose value it is: LV1's own (it shows it already), or one the module chose for the user on
// LV1's behalf (a session load's stored value, which LV1 learns from the desk).
enum class OwedOrigin : uint8_t { lv1, module };

// A value of channel and kind is owed: value (a gain's dB, or 0/1) and origin. A later owe
// replaces it. Any thread, never waits; wakes the deferred writer. True when this began a wait
// (nothing was owed or being sent before).
bool owe_value(int channel, OwedKind kind, double value, OwedOrigin origin);

// Something of this channel and kind is owed or being sent: a newer write must not go past it.
bool owed_busy(int channel, OwedKind kind);
// The value owed (or being sent), for status and tests; false when none.
bool owed_value(int channel, OwedKind kind, double* value);

// One sender at a time takes the owed value of a slot to send it, and settles it by what the
// desk did. take is false when nothing is owed, or another thread is sending it.
struct OwedTake {
  double value = 0;
  OwedOrigin origin = OwedOrigin::lv1;
  uint32_t generation = 0;
};
bool take_owed(int channel, OwedKind kind, OwedTake* out);
// taken: the desk took the value, or the writer's checks refused it for good. Not taken, it is
// owed again, unless a newer value or a drop came meanwhile. A value owed while it was being sent
// wakes the deferred writer (it may have looked while this slot was busy).
void settle_owed(int channel, OwedKind kind, const OwedTake& took, bool taken);

// The desk's value wins over what LV1 owed it: forgets the owed value (of this origin only, or
// any). A send in progress is settled as taken or forgotten, never owed again. True when one was
// owed.
bool drop_owed(int channel, OwedKind kind, const OwedOrigin* only = nullptr);

// After a lost link the record waits for the desk-back decision: the deferred writer sends
// nothing while it is held. release wakes the writer for what the decision left owed.
void hold_owed_values();
void release_owed_values();
bool owed_values_held();

// Back to the state at load (a module re-armed after stop, and tests).
void owed_values_reset();

}  // namespace ks
