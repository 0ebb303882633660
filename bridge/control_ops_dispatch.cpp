// The handlers behind the command ring, and run_control_op, which serves one record per pass.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bridge/channel_model.h"
#include "bridge/config.h"
#include "bridge/control_ops.h"
#include "bridge/desk.h"
#include "bridge/host.h"
#include "bridge/input_list.h"
#include "bridge/lifecycle.h"
#include "bridge/lv1_call.h"
#include "bridge/lv1_notify.h"
#include "bridge/settings.h"
#include "bridge/status_block.h"
#include "bridge/stereo_link.h"
#include "bridge/text.h"
#include "bridge/timebase.h"
#include "bridge/value_writer.h"
#include "bridge/watcher.h"
#include "bridge/watcher_flags.h"

namespace ks {

namespace {

constexpr ControlResult kDone = ControlResult::Done;
constexpr ControlResult kRefused = ControlResult::Refused;
constexpr ControlResult kNoDesk = ControlResult::DeskNotAnswering;

// Formats the reply into the caller's buffer and returns r unchanged, so each refusal is one
// return statement. vsnprintf cuts the text to len bytes and ends it with NUL when len is above
// zero. The format is the fourth parameter and its arguments start at the fifth.
ControlResult reply_with(char* reply, std::size_t len, ControlResult r, const char* fmt, ...)
    KS_PRINTF(4, 5);
ControlResult reply_with(char* reply, std::size_t len, ControlResult r, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(reply, len, fmt, ap);
  va_end(ap);
  return r;
}

const DeskDriver* driver() { return desk_driver(); }

// A channel counts only when it is 0 to 63 and below the current watch count. For example, with
// watch_count() at 32, channel 32 is refused. The fixed limit of 64 holds even if watch_count()
// reports more.
bool watched_channel(std::int32_t ch) { return ch >= 0 && ch < 64 && ch < watch_count(); }

// False when no driver is chosen, so ops that need a capability are refused rather than passed to
// a null driver.
bool has_cap(std::uint64_t cap) {
  const DeskDriver* d = driver();
  return d && (d->caps & cap) != 0;
}

// The answer to a dashboard write that did not go out, by what kept it from the desk.
ControlResult not_sent(char* reply, std::size_t len, WriteOutcome o, const char* other, ...)
    KS_PRINTF(4, 5);
// The checks run in order: a link that is down wins over any other outcome, even when the outcome
// itself was something else. Then come gated and behind_lv1. Every other outcome answers with the
// caller's own format. Only the link case returns DeskNotAnswering.
ControlResult not_sent(char* reply, std::size_t len, WriteOutcome o, const char* other, ...) {
  if (o == WriteOutcome::link_down || !desk_link_alive())
    return reply_with(reply, len, kNoDesk, "the desk is not answering");
  if (o == WriteOutcome::gated)
    return reply_with(reply, len, kRefused,
                      "the desk is not ready for changes yet - try again in a moment");
  if (o == WriteOutcome::behind_lv1)
    return reply_with(reply, len, kRefused,
                      "LV1's own value is still on its way to the desk - try again in a moment");
  va_list ap;
  va_start(ap, other);
  std::vsnprintf(reply, len, other, ap);
  va_end(ap);
  return kRefused;
}

// The checks run in order: link, patch read, channel range, head amp, a finite value, and then the
// range with 0.01 dB slack. For example, with a range of -10 to 60, a request of 60.005 passes and
// 60.02 is refused.
ControlResult set_gain_op(const ControlRequest& r, char* reply, std::size_t len) {
  if (!desk_link_alive()) return reply_with(reply, len, kNoDesk, "the desk is not answering");
  if (!patch_is_read()) return reply_with(reply, len, kRefused, "the patch has not been read yet");
  if (!watched_channel(r.channel))
    return reply_with(reply, len, kRefused, "that channel is out of range");
  int ch = r.channel;
  if (!channel_has_head_amp(ch))
    return reply_with(reply, len, kRefused, "this input has no head amp");
  // This must come before the range test: every comparison with NaN is false, so a NaN would slip
  // through the range test.
  if (!std::isfinite(r.value)) return reply_with(reply, len, kRefused, "that gain is not a number");
  GainRange range = channel_gain_range(ch);
  if (r.value < range.min - 0.01 || r.value > range.max + 0.01)
    return reply_with(reply, len, kRefused, "%.1f dB is outside this input's range", r.value);
  // Done only when the desk got the value. A dashboard write is never kept for later
  // (run_control_op's DashboardCall): what was not sent now is not sent at all.
  const WriteOutcome o = bridge_set_gain(ch, r.value);
  if (o != WriteOutcome::sent) return not_sent(reply, len, o, "the desk did not take the gain");
  log_info("[ctl] gain ch=%d -> %.1f dB (from the dashboard)", ch, r.value);
  return kDone;
}

// The input is named either by a channel (r.channel >= 0), which takes the channel's bank and
// input, or by r.group and r.arg2. Adding needs 48 V known to be off; removing needs no checks.
ControlResult set_protect_op(const ControlRequest& r, char* reply, std::size_t len) {
  char bank[8] = {};
  std::uint32_t input = 0;
  int fed = -1;
  if (r.channel >= 0) {
    ChannelView v = channel_view(r.channel);
    // v.input 0 means the channel has no input patched, so there is nothing to protect.
    if (!patch_is_read() || !watched_channel(r.channel) || v.input == 0)
      return reply_with(reply, len, kRefused, "that channel has no input to protect");
    copy_text(bank, sizeof bank, v.bank);
    input = v.input;
    fed = r.channel;
  } else {
    if (!r.group[0] || r.arg2 < 1)
      return reply_with(reply, len, kRefused, "no input was named to protect");
    // Named input numbers are limited to 1..0xFFFF.
    if (r.arg2 > 0xFFFF)
      return reply_with(reply, len, kRefused, "that input number is out of range");
    copy_text(bank, sizeof bank, r.group);
    input = r.arg2;
  }
  bool add = r.arg == kProtectArgAdd;
  // The result of protect_list_set is not read here, so removing an entry that is not on the list
  // still answers Done.
  if (!add) {
    protect_list_set(bank, input, false);
    return kDone;
  }
  // An input named by bank and number may still feed a watched channel. The first channel with the
  // same input and a case-insensitively equal bank is used, so its 48 V can come from the status
  // block instead of a desk read.
  if (fed < 0 && patch_is_read()) {
    int n = watch_count();
    for (int ch = 0; ch < n && fed < 0; ++ch) {
      ChannelView v = channel_view(ch);
      if (v.input == input && iequals(v.bank, bank)) fed = ch;
    }
  }
  bool on = false;
  StatusBlock* b = status_block();
  if (fed >= 0 && b) {
    on = b->phantom[fed] != 0;
  } else {
    const DeskDriver* d = driver();
    std::uint8_t x = 0;
    if (!d || !d->read_phantom || !desk_link_alive() ||
        !d->read_phantom(bank, static_cast<std::int32_t>(input), &x))
      return reply_with(reply, len, kRefused, "could not read 48V at %s %d - not protected", bank,
                        static_cast<int>(input));
    on = x != 0;
  }
  if (on)
    return reply_with(reply, len, kRefused, "switch 48V off at %s %d first, then protect it", bank,
                      static_cast<int>(input));
  // A false result when adding is reported as a full list.
  if (!protect_list_set(bank, input, true))
    return reply_with(reply, len, kRefused, "the protect list is full (32 inputs)");
  return kDone;
}

}  // namespace

// The protect list only gates switching 48 V on. Switching off passes once the link, patch and
// head-amp checks pass. A sent write is then confirmed by read-back where the driver can read 48
// V.
ControlResult phantom_request(std::int32_t channel, bool on, char* reply, std::size_t len) {
  if (!desk_link_alive()) return reply_with(reply, len, kNoDesk, "the desk is not answering");
  if (!patch_is_read()) return reply_with(reply, len, kRefused, "the patch has not been read yet");
  if (!watched_channel(channel))
    return reply_with(reply, len, kRefused, "that channel is out of range");
  ChannelView v = channel_view(channel);
  if (!v.has_head_amp)
    return reply_with(reply, len, kRefused, "this input has no head amp, so no 48V");
  if (on && protect_list_count() > 0) {
    if (protect_list_contains(v.bank, v.input))
      return reply_with(reply, len, kRefused,
                        "%s %d is on the 48V protect list - 48V is never switched on here", v.bank,
                        static_cast<int>(v.input));
    char pbank[8] = {};
    std::uint32_t pin = 0;
    // A negative result means the desk's input links are not known yet. Zero means no partner. A
    // positive result fills pbank and pin with the input the desk switches together with this one.
    int p = phantom_partner(channel, pbank, sizeof pbank, &pin);
    if (p < 0)
      return reply_with(reply, len, kRefused,
                        "the desk's input links are not read yet - try again in a moment");
    if (p > 0 && protect_list_contains(pbank, pin))
      return reply_with(reply, len, kRefused,
                        "the desk switches %s %d's 48V with it, and %s %d is protected", pbank,
                        static_cast<int>(pin), pbank, static_cast<int>(pin));
  }
  const WriteOutcome sent = bridge_set_phantom(channel, on);
  if (sent != WriteOutcome::sent)
    return not_sent(reply, len, sent, "the desk did not take 48V %s at %s %d", on ? "on" : "off",
                    v.bank, static_cast<int>(v.input));
  const char* word = on ? "ON" : "off";
  const DeskDriver* d = driver();
  // Without read_phantom the send is the only evidence, so Done is returned unconfirmed and a log
  // line says so.
  if (!d || !d->read_phantom) {
    log_info("[48V] ch=%d -> %s: sent, but this desk cannot read it back to confirm", channel,
             word);
    return kDone;
  }
  bool answered = false, now_on = false;
  // Up to five read-backs: the first after 25 ms and the rest after 60 ms each, so at most 265 ms
  // of waiting. A stop ends the loop early. A failed read counts for nothing. The first read that
  // matches the requested state returns Done.
  for (int i = 0; i < 5; ++i) {
    if (wait_stop(i == 0 ? 25 : 60)) break;
    std::uint8_t x = 0;
    if (!d->read_phantom(v.bank, static_cast<std::int32_t>(v.input), &x)) continue;
    answered = true;
    now_on = x != 0;
    if (now_on == on) {
      log_info("[ctl] 48V ch=%d -> %s (from the dashboard, confirmed by read-back)", channel, word);
      return kDone;
    }
  }
  // A desk that never answered is reported differently from one that answered with the old state.
  if (!answered) {
    log_info("[48V] ch=%d -> %s: NOT CONFIRMED - the desk did not answer the read-back", channel,
             word);
    return reply_with(reply, len, kRefused, "48V was sent to %s %d but the desk did not answer",
                      v.bank, static_cast<int>(v.input));
  }
  log_info("[48V] ch=%d -> %s: REFUSED BY THE DESK - it still reads %s", channel, word,
           now_on ? "ON" : "off");
  return reply_with(reply, len, kRefused, "the desk did not take 48V %s at %s %d",
                    on ? "on" : "off", v.bank, static_cast<int>(v.input));
}

// Only the log line runs before the checks. The target must be a non-empty bank and an input from
// 1 to 64, and the driver must offer set_patch. After sending, the channel's patch is re-read
// until it shows the target.
ControlResult reroute_channel(std::int32_t channel, const char* bank, std::uint32_t input,
                              char* reply, std::size_t len) {
  char card[8];
  settings().card.get(card);
  // The channel comes from shared memory and is not checked yet: counted from 1 in 64 bits, so
  // any value the ring holds prints as it is.
  log_info("[reroute] request: LV1 in %lld -> %s %lld (card %s)",
           static_cast<long long>(channel) + 1, bank ? bank : "", static_cast<long long>(input),
           card);
  if (!desk_link_alive()) {
    log_info("[reroute] REFUSED: desk not connected");
    return reply_with(reply, len, kNoDesk, "the desk is not answering");
  }
  if (!patch_is_read()) {
    log_info("[reroute] REFUSED: patch not read yet");
    return reply_with(reply, len, kRefused, "the patch has not been read yet");
  }
  if (!watched_channel(channel)) {
    log_info("[reroute] REFUSED: channel out of range");
    return reply_with(reply, len, kRefused, "that channel is out of range");
  }
  if (!bank || !*bank || input < 1 || input > 64) {
    log_info("[reroute] REFUSED: bad target");
    return reply_with(reply, len, kRefused, "no target input named");
  }
  const DeskDriver* d = driver();
  if (!d || !d->set_patch) {
    log_info("[reroute] REFUSED: backend has no set_patch");
    return reply_with(reply, len, kRefused, "this desk cannot be repatched");
  }
  ChannelView v = channel_view(channel);
  // The channel is already on the target (bank compared case-insensitively), so nothing is sent.
  if (iequals(v.bank, bank) && v.input == input) {
    log_info("[reroute] no-op: LV1 in %d is already on %s %d", channel + 1, bank,
             static_cast<int>(input));
    return kDone;
  }
  log_info("[reroute] before: LV1 in %d reads %s %d", channel + 1, v.bank,
           static_cast<int>(v.input));
  // The desk counts LV1's inputs from 1, so channel 0 goes out as 1.
  if (!d->set_patch(card, static_cast<std::uint32_t>(channel + 1), bank, input)) {
    log_info("[reroute] REFUSED: set_patch() could not send");
    return reply_with(reply, len, kRefused, "the desk refused the repatch");
  }
  bool confirmed = false;
  // Up to six checks 60 ms apart, at most 360 ms in all. Each check re-reads this channel's patch
  // through the watcher's read_one, if it has one, and then compares the channel view with the
  // target.
  for (int i = 1; i <= 6 && !confirmed; ++i) {
    if (wait_stop(60)) break;
    PatchReads& pr = watcher_patch_reads();
    int r = pr.read_one ? pr.read_one(static_cast<std::uint32_t>(channel)) : -1;
    ChannelView now = channel_view(channel);
    log_info("[reroute] confirm %d/6: patch_read_one=%d, now %s %d", i, r, now.bank,
             static_cast<int>(now.input));
    confirmed = iequals(now.bank, bank) && now.input == input;
  }
  if (!confirmed) {
    // When the patch was not confirmed, the desk's raw route leaves are logged for diagnosis. The
    // text is force-ended because the driver may fill the whole buffer.
    if (d->read_route) {
      for (const char* leaf : {"grp", "in"}) {
        std::uint32_t value = 0;
        char text[32] = {};
        d->read_route(card, static_cast<std::uint32_t>(channel + 1), leaf, &value, text,
                      sizeof text);
        text[sizeof text - 1] = '\0';
        log_info(leaf[0] == 'g' ? "[reroute] readback grp = '%s'" : "[reroute] readback in  = '%s'",
                 text);
      }
    }
    log_info("[reroute] FAILED: desk did not confirm %s %d for LV1 in %d", bank,
             static_cast<int>(input), channel + 1);
    return reply_with(reply, len, kRefused, "the desk did not confirm the repatch");
  }
  log_info("[reroute] OK: LV1 in %d -> %s %d", channel + 1, bank, static_cast<int>(input));
  // The new input invalidates what was known of this channel. Seeding is cleared, the watcher is
  // asked for a reseed and for names, the new bank's range is read when the channel has a head
  // amp, and gangs and channel types are rebuilt and announced.
  clear_seeded(channel);
  want(watcher_flags().reseed_wanted);
  want(watcher_flags().names_wanted);
  if (channel_has_head_amp(channel)) read_bank_range(bank);
  gangs_rebuild();
  notify_channel_types();
  return kDone;
}

// The gain input and the 48 V input can differ (v.gain_input versus v.input). Only when they match
// and the driver offers read_preamp is one combined read used. Otherwise gain and 48 V are read
// separately. Done means at least one of the two was read.
ControlResult verify_channel(std::int32_t channel, char* reply, std::size_t len) {
  if (!desk_link_alive()) return reply_with(reply, len, kNoDesk, "the desk is not answering");
  if (!patch_is_read()) return reply_with(reply, len, kRefused, "the patch has not been read yet");
  if (!watched_channel(channel))
    return reply_with(reply, len, kRefused, "that channel is out of range");
  ChannelView v = channel_view(channel);
  if (!v.has_head_amp) return reply_with(reply, len, kRefused, "this input has no head amp");
  const DeskDriver* d = driver();
  std::int32_t in = static_cast<std::int32_t>(v.input),
               gin = static_cast<std::int32_t>(v.gain_input);
  double db = 0;
  std::uint8_t on = 0, valid = 0;
  bool got_gain = false, got_phantom = false;
  if (gin != in || !d->read_preamp) {
    got_gain = d->read_gain && d->read_gain(v.bank, gin, &db) && std::isfinite(db);
    got_phantom = d->read_phantom && d->read_phantom(v.bank, in, &on);
  } else if (d->read_preamp(v.bank, in, &db, &on, &valid)) {
    // From read_preamp, gain counts only when the desk marked it valid. 48 V counts whenever the
    // call succeeded.
    got_gain = valid != 0 && std::isfinite(db);
    got_phantom = true;
  }
  if (!got_gain && !got_phantom)
    return reply_with(reply, len, kRefused, "the desk did not answer for %s %d", v.bank,
                      static_cast<int>(v.input));
  // Only the values actually read are written into the status block. A failed half keeps its
  // earlier value.
  if (StatusBlock* b = status_block()) {
    if (got_gain) b->gain_db[channel] = db;
    if (got_phantom) b->phantom[channel] = on ? 1 : 0;
  }
  log_detail("[verify] ch=%d %s g=%d/p=%d -> %.1f dB, 48V %s", channel, v.bank,
             static_cast<int>(gin), static_cast<int>(in), db, on ? "on" : "off");
  return kDone;
}

ControlResult dispatch_control_op(const ControlRequest& r, char* reply, std::size_t len) {
  switch (static_cast<ControlOpCode>(r.op)) {
    case ControlOpCode::StereoLink:
    case ControlOpCode::StereoUnlink:
    case ControlOpCode::MidSideLink: {
      // The unlink hand-over sends the value to the desk: never a NaN or an infinity.
      double value = std::isfinite(r.value) ? r.value : -1000.0;
      return set_stereo_link(r.channel, r.op, r.arg, value, reply, static_cast<std::int32_t>(len));
    }
    // Scanning a group and rerouting both change the card patch, so both need CAP_REPATCH.
    case ControlOpCode::ScanGroup:
      if (!has_cap(CAP_REPATCH))
        return reply_with(reply, len, kRefused, "this console's card patch is set on the desk");
      return scan_group(r.group, reply, static_cast<std::int32_t>(len));
    case ControlOpCode::Reroute:
      if (!has_cap(CAP_REPATCH))
        return reply_with(reply, len, kRefused, "this console's card patch is set on the desk");
      return reroute_channel(r.channel, r.group, r.arg2, reply, len);
    case ControlOpCode::SetGain: return set_gain_op(r, reply, len);
    case ControlOpCode::SetPhantom:
      return phantom_request(r.channel, r.arg == kPhantomArgOn, reply, len);
    case ControlOpCode::SetProtect: return set_protect_op(r, reply, len);
    case ControlOpCode::RereadInput:
      // Values above INT32_MAX become -1 rather than wrapping: 0x80000000 passes as -1, not as
      // -2147483648.
      return reread_listed_input(r.group,
                                 r.arg2 > 0x7FFFFFFF ? -1 : static_cast<std::int32_t>(r.arg2),
                                 reply, static_cast<std::int32_t>(len));
    case ControlOpCode::Verify: return verify_channel(r.channel, reply, len);
  }
  // An op code outside the enum matches no case and lands here.
  return reply_with(reply, len, kRefused, "unknown control op");
}

// Serves at most one ring record per call. With no status block, no pending slot, or a copy that
// fails, it returns without writing any reply.
void run_control_op() {
  StatusBlock* b = status_block();
  if (!b) return;
  int slot = pick_pending_slot(b->ring);
  if (slot < 0) return;
  ControlRequest req;
  if (!copy_request(b->ring, slot, &req)) return;
  char reply[kReplyBytes] = {};
  ControlResult result;
  {
    // The answer says what happened: no write of this command is kept to go out later.
    DashboardCall dashboard;
    result = dispatch_control_op(req, reply, sizeof reply);
  }
  // Forces the reply to end inside its buffer whatever the handler wrote.
  reply[sizeof reply - 1] = '\0';
  write_control_reply(b->ring.op[slot], req.seq, result, reply);
  // After any op that completed, the watcher is asked to re-read stereo state.
  if (result == ControlResult::Done) want(watcher_flags().stereo_wanted);
}

}  // namespace ks
