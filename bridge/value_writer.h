// Everything the module writes to the desk's head amps: gain, 48 V and stereo links.
//
// Each write checks, in a fixed order, whether it may and can happen, logs a refusal in fixed
// words when not, and otherwise has the desk driver send it, records it in the status block and
// copies it to the other LV1 channels fed from the same desk input. LV1's own writes are never
// refused back to LV1 (the value stays in LV1 and is reconciled later); callers that must report
// a result (dashboard commands) use the outcome.
#pragma once

#include <cstdint>

#include "bridge/reporting.h"
#include "os/clock.h"
#include "shared/status_block.h"

namespace ks {

enum class WriteOutcome : uint8_t {
  sent,         // the driver sent it
  gated,        // not now: LV1 still starting, no desk yet, patch unread, identity being checked
  link_down,    // the desk link is down: nothing was sent
  refused,      // never: bad channel or value, no head amp, protected input
  send_failed,  // the driver could not send it
  deferred,     // the desk could not take it at once: kept (latest per channel and kind) and
                // sent by the deferred writer as soon as it does, or reconciled by resync
  behind_lv1,   // a dashboard write while LV1's own value of the channel waits to go out: not
                // sent past it, and not kept
};

WriteOutcome bridge_set_gain(int32_t channel, double db);
WriteOutcome bridge_set_phantom(int32_t channel, bool on);

// op 1 link as stereo ("ST"), 2 unlink ("M"), 3 link as mid/side ("M/S"). The reply (at most
// reply_size - 1 characters) is written for every result but a plain success.
ControlResult set_stereo_link(int32_t channel, uint32_t op, uint32_t arg, double value, char* reply,
                              int32_t reply_size);

// The input whose 48 V the desk switches together with channel's input: 1 found (bank_out,
// input_out), 0 none, -1 not known yet.
int32_t phantom_partner(int32_t channel, char* bank_out, int32_t len, uint32_t* input_out);

// Sets the module's 48 V flag of channel from the status block (0 without a block).
void load_phantom_flag(int32_t channel);

// Per-channel state of the writer, read by the watcher.
OwnWrite own_write(int channel);
bool is_seeded(int channel);
void mark_seeded(int channel);
void clear_seeded(int channel);
bool module_phantom(int channel);
// The last gain the module sent for channel, when it sent one.
bool last_gain_sent(int channel, double* db);

// The deferred writer thread, and the watcher's pass after a lost link: sends every deferred
// value the desk takes now (the latest per channel and kind, in the writer's checks again),
// waiting for the desk's socket as LV1's thread never does. Returns how many went out. A value
// the desk took nothing of within the send's time ends the round (*desk_full set): it and the
// rest wait for the next.
int send_deferred_writes(bool* desk_full = nullptr);
// The desk is the source of truth again (resync=desk): deferred values give way to its values.
// Returns how many were dropped.
int drop_deferred_writes();
// A value of this channel and kind waits to be sent (status and tests).
bool gain_deferred(int channel, double* db);
bool phantom_deferred(int channel, bool* on);

// LV1's values the desk missed: a move of LV1's that a lost link or the identity check after a
// reconnect kept from the desk (the latest per channel and kind; a later write of that kind that
// goes out or is deferred forgets it). Once the desk answers again, the watcher settles each by
// the setting resync. take_* hands one over and forgets it; keep_* puts one back unless a newer
// one came meanwhile.
bool take_missed_gain(int channel, double* db);
bool take_missed_phantom(int channel, bool* on);
void keep_missed_gain(int channel, double db);
void keep_missed_phantom(int channel, bool on);
// The desk-back decision settles every channel: nothing is left to settle one by one.
void forget_missed_writes();
// A gain the desk pushed for channel that repeats a value LV1 wrote (and the module sent) that the
// desk had not confirmed yet: the desk taking that write (its echo, which after a stall comes late,
// behind a queue of them), not a move at the desk. Confirms that send and every one before it.
// Values match as sent or as the desk steps and clamps them.
enum class OwnEcho : uint8_t {
  none,
  earlier,      // a send before the channel's latest
  last,         // the latest send, as it was sent
  last_changed  // the latest send, as the desk stepped or clamped it: not what LV1 shows
};
constexpr double kOwnEchoMatchDb = 0.005;
// Sends neither echoed nor followed by another for this long are forgotten (a desk that does not
// echo, a connection that lost them): longer than a desk may stop reading before the link's
// keep-alive gives it up. A lost link alone forgets nothing: a desk still works through what
// reached it before, and pushes it on the next connection.
constexpr uint32_t kOwnEchoForgetMs = 10000;
OwnEcho confirm_own_gain(int channel, double db, Tick now);

// Set while the desk-back replay runs (no gang copies then).
void set_replay_running(bool on);
// Set while the watcher checks which console answers after a reconnect.
void set_identity_check_pending(bool on);
bool identity_check_pending();

// The status block the writer records into (null: none). The status block's publish and close
// keep it current.
void set_status_view(StatusBlock* block);

// Back to the state at load (tests, and a module re-armed after stop).
void value_writer_reset();

}  // namespace ks
