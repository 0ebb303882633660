// Everything the module writes to the desk's head amps' gain and 48 V (stereo links:
// bridge/stereo_link.h).
//
// Each write checks, in a fixed order, whether it may and can happen, logs a refusal in fixed
// words when not, and otherwise has the desk driver send it, records it in the status block and
// copies it to the other LV1 channels fed from the same desk input. LV1's own writes are never
// refused back to LV1: what the desk did not take is owed (bridge/owed_values.h) and goes out
// later or is settled by resync. Callers that must report a result (dashboard commands) use the
// outcome; their writes go out now or not at all.
#pragma once

#include <cstdint>

#include "bridge/owed_values.h"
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
  deferred,     // the desk could not take it at once: owed (bridge/owed_values.h), sent by the
                // deferred writer as soon as the desk takes writes, or settled by resync
  behind_lv1,   // a dashboard write while LV1's own value of the channel is owed: not sent past
                // it, and not kept
};

WriteOutcome bridge_set_gain(int32_t channel, double db);
WriteOutcome bridge_set_phantom(int32_t channel, bool on);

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

// Sends the value owed for channel and kind (bridge/owed_values.h) as its one sender, through
// every check of the writer (48 V never goes on at a protected input); the outcome settles the
// record: owed again when the desk did not take it (a full socket, a lost link, the identity
// check). Waits for the desk's socket unless called from LV1. False when nothing was taken to
// send: nothing owed, another thread sends it, or the channel has had no desk value yet (the
// seeding sweep settles those). *outcome says how the send went, *value what was sent.
bool send_owed(int channel, OwedKind kind, WriteOutcome* outcome = nullptr,
               double* value = nullptr);

// The status block's record of one write the desk took outside these writes (a stereo unlink's
// gain handover): its gain, and the count and time of writes. Any thread.
void publish_written_gain(int channel, double db);
void count_desk_write();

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
