// The desk's echoes of LV1's own gain writes. A desk that pushes a client's own writes back to it
// (the driver says so: CAP_ECHOES_OWN_WRITES) echoes every gain LV1 sent, and after a stall of its
// reading it echoes a queue of them late. Those echoes are the desk taking LV1's values, not
// moves at the desk: LV1 must not be pulled back through its own older values. On a desk that
// does not echo nothing is matched, and every desk value goes through the reporting rules.
#pragma once

#include <cstdint>

#include "os/clock.h"

namespace ks {

// The desk took LV1's gain for channel (it is LV1's own value; the module's choices are news for
// LV1 and are not recorded). Any sending thread.
void note_own_gain_sent(int channel, double db, Tick now);

// A gain the desk pushed for channel, told apart from a move at the desk: the echo of a send the
// desk took and had not echoed yet. Each send is matched once, in the order sent (an echo
// confirms its send and every one before it), and only for kOwnEchoWaitMs after the channel's
// last send or matched echo. Values match as sent or as the desk steps and clamps them. The
// watcher only.
enum class OwnEcho : uint8_t {
  none,
  earlier,      // a send before the channel's latest
  last,         // the latest send, as it was sent
  last_changed  // the latest send, as the desk stepped or clamped it: not what LV1 shows
};
constexpr double kOwnEchoMatchDb = 0.005;
// An echo comes within a round trip, or, from a desk that stopped reading for a while, as soon as
// it reads again and works through what queued; sends not echoed within this long of the last
// send or echo are not the module's to claim (the echo was lost, or a move at the desk came
// instead).
constexpr uint32_t kOwnEchoWaitMs = 3000;
OwnEcho confirm_own_gain(int channel, double db, Tick now);

// Back to the state at load (a module re-armed after stop, and tests).
void own_echoes_reset();

}  // namespace ks
