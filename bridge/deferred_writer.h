// The thread that sends what LV1's writes had to leave behind. A gain or 48 V write from LV1 that
// finds the desk's socket busy (another thread is sending on it) or full is kept by the value
// writer, the latest per channel and kind, and this thread is woken at once: it waits for the
// socket as LV1's thread must not, and sends each value as soon as the desk takes it, never
// after a newer one of the same channel and kind. The watcher's pass sends what a lost link left
// waiting once the link is back.
#pragma once

namespace ks {

// Creates the wake event once (before the thread first starts); false when there is none.
bool deferred_writer_prepare();
// Thread body: returns once stop_requested() is true.
void deferred_writer_thread();
// A value waits: wakes the thread unless a wake is already on its way. Never waits.
void wake_deferred_writer();
// Ends the thread's wait (a stop).
void interrupt_deferred_writer();

}  // namespace ks
