// The thread that sends what the desk owes LV1 (bridge/owed_values.h). A gain or 48 V write from
// LV1 that finds the desk's socket busy (another thread is sending on it) or full is owed, the
// latest per channel and kind, and this thread is woken at once: it waits for the socket as LV1's
// thread must not, and sends each value as soon as the desk takes it, never after a newer one of
// the same channel and kind. After a lost link it sends nothing until the watcher has applied the
// desk-back decision.
#pragma once

namespace ks {

// Creates the wake event once (before the thread first starts); false when there is none.
bool deferred_writer_prepare();
// Thread body: returns once stop_requested() is true.
void deferred_writer_thread();
// A value is owed: wakes the thread unless a wake is already on its way. Never waits.
void wake_deferred_writer();
// Ends the thread's wait (a stop).
void interrupt_deferred_writer();

// One round over the record: every owed value the desk takes now goes out (the latest per channel
// and kind, through the writer's checks again), waiting for the desk's socket as LV1's thread
// never does. Returns how many went out. A value the desk took nothing of within the send's time
// ends the round (*desk_full set): it and the rest wait for the next. Nothing while the link is
// down, the identity check runs or the record waits for the desk-back decision. The thread's
// rounds, and the watcher's pass (what the thread could not start for).
int send_owed_values(bool* desk_full = nullptr);

}  // namespace ks
