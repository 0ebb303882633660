// Preamp values stored in an LV1 session, held until the console has been read and applied then.
#pragma once

#include <cstdint>

namespace ks {

// The module table's session_recall (LV1's thread, during its session load): copies the three
// arrays of 64 and applies them at once when the first seeding sweep has finished, else holds
// them. Nothing is kept while the setting session_recall is off. A gain that is not finite, or
// beyond any head amp's range, is never kept for its channel.
void session_recall(const double* gain, const std::uint32_t* phantom, const std::uint32_t* preamp);

// Applies held values once per recall (the watcher after every seeding sweep, and session_recall):
// only when values are held and not applied yet. They stay held while the console is not known to
// answer (a lost link, the check of which console answers after a reconnect, the desk-back
// decision still to come), whatever `resync` says, and are held again when that begins while they
// go out. Returns the number of channels written.
int apply_held_values();

// While the setting session_recall is off nothing is kept: drops held values (logged). True
// when there were some. The watcher looks at every pass, so a setting turned off in the file
// takes held values with it before any sweep could apply them.
bool drop_held_values_when_off();

// Drops held values (a module re-armed after stop, and tests).
void session_recall_reset();

// Values are held and still wait to be applied.
bool session_values_pending();

}  // namespace ks
