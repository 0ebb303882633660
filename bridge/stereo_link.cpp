/*
 * Sets the link mode of a desk input pair (stereo, mid/side or mono) for a watched LV1 channel,
 * through the desk driver's function pointers. set_stereo_link checks its refusals in a fixed
 * order: channel, op, patch read, link alive, driver capability, then an input on the channel.
 * When it links a head-amp channel it also checks both legs' 48 V first. It then sends the mode
 * and, for an unlink, may hand a gain to the upper leg. Last, it polls the patch until the desk
 * confirms. reply_with writes the caller's reply text and passes the result through, so each
 * refusal is a single return.
 */
#include "bridge/stereo_link.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "bridge/channel_model.h"
#include "bridge/config.h"
#include "bridge/desk.h"
#include "bridge/host.h"
#include "bridge/lifecycle.h"
#include "bridge/patch_reader.h"
#include "bridge/settings.h"
#include "bridge/text.h"
#include "bridge/value_writer.h"

namespace ks {

namespace {

ControlResult reply_with(char* reply, int32_t size, ControlResult result, const char* fmt, ...)
    KS_PRINTF(4, 5);
// vsnprintf writes at most size - 1 characters and a NUL, so a 16-byte reply keeps 15 characters.
// A null reply or a size of 0 or less only returns the result.
ControlResult reply_with(char* reply, int32_t size, ControlResult result, const char* fmt, ...) {
  if (reply && size > 0) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(reply, size_t(size), fmt, ap);
    va_end(ap);
  }
  return result;
}

// The LV1 channel (watched) whose source is bank/input, with or without a head amp; -1 none.
int channel_fed_from(const char* bank, uint32_t input) {
  // Scans the watched channels in order and returns the first match. The bank is compared ignoring
  // case and the input exactly, so two channels fed from one input yield the lower one.
  int watch = watch_count();
  for (int ch = 0; ch < watch; ++ch) {
    ChannelRecord r = channel_record(ch);
    if (r.input == input && iequals(r.bank, bank)) return ch;
  }
  return -1;
}

}  // namespace

ControlResult set_stereo_link(int32_t channel, uint32_t op, uint32_t arg, double value, char* reply,
                              int32_t reply_size) {
  // The Done path returns without reply_with, so this empty string is the whole reply of a plain
  // success.
  if (reply && reply_size > 0) reply[0] = '\0';
  if (!valid_channel(channel))
    return reply_with(reply, reply_size, ControlResult::Refused, "bad channel");
  if (op < 1 || op > 3)
    return reply_with(reply, reply_size, ControlResult::Refused, "unknown control op");
  if (!patch_is_read())
    return reply_with(reply, reply_size, ControlResult::Refused,
                      "the desk patch has not been read yet");
  if (!desk_link_alive())
    return reply_with(reply, reply_size, ControlResult::DeskNotAnswering, "the desk link is down");
  const DeskDriver* d = desk_driver();
  if (!d || !(d->caps & CAP_STEREO_LINK))
    return reply_with(reply, reply_size, ControlResult::Refused,
                      "this console links stereo on its own channels - set it on the desk");
  const ChannelView v = channel_view(channel);
  if (v.input < 1)
    return reply_with(reply, reply_size, ControlResult::Refused,
                      "this channel has no input to link");
  // The pair is always odd/even. For example, input 5 gives 5/6, and input 6 also gives 5/6.
  const uint32_t lower = (v.input % 2 == 1) ? v.input : v.input - 1;
  const uint32_t upper = lower + 1;
  const bool linking = op == 1 || op == 3;
  const char* mode = op == 3 ? "M/S" : (op == 1 ? "ST" : "M");

  // An unlink never checks or touches 48 V. Only a link of a channel with a head amp does.
  if (linking && v.has_head_amp) {
    const uint32_t legs[2] = {lower, upper};
    bool on[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
      uint8_t ph = 0;
      // A leg whose 48 V cannot be read counts as on: linking must never spread 48 V unseen.
      on[i] = !(d->read_phantom && d->read_phantom(v.bank, int32_t(legs[i]), &ph)) || ph != 0;
    }
    // arg 1 switches 48 V off on each leg that is on, or whose state could not be read, before the
    // link. The first failure returns with the mode never sent.
    if (arg == 1) {
      for (int i = 0; i < 2; ++i) {
        if (!on[i]) continue;
        // A leg feeding a watched channel goes through bridge_set_phantom, which keeps that
        // channel's state. A leg no channel watches goes straight to the driver.
        int fed = channel_for_input(v.bank, legs[i]);
        WriteOutcome o = fed >= 0
                             ? bridge_set_phantom(fed, false)
                             : ((d->send_phantom && d->send_phantom(v.bank, int32_t(legs[i]), 0))
                                    ? WriteOutcome::sent
                                    : WriteOutcome::send_failed);
        if (o != WriteOutcome::sent)
          return reply_with(reply, reply_size,
                            o == WriteOutcome::link_down ? ControlResult::DeskNotAnswering
                                                         : ControlResult::Refused,
                            "could not switch 48V off at %s %u - not linked", v.bank,
                            unsigned(legs[i]));
        log_info("[stereo] 48V off at %s %u before link", v.bank, unsigned(legs[i]));
      }
    } else if (protect_list_count() > 0 && (on[0] || on[1])) {
      int protected_leg = protect_list_contains(v.bank, lower)
                              ? 0
                              : (protect_list_contains(v.bank, upper) ? 1 : -1);
      if (protected_leg >= 0) {
        log_info("[stereo] REFUSED link ch=%d %s %u/%u: 48V on with a protected leg", int(channel),
                 v.bank, unsigned(lower), unsigned(upper));
        return reply_with(reply, reply_size, ControlResult::Refused,
                          "won't link: 48V is on and %s %u is a protected ribbon input", v.bank,
                          unsigned(legs[protected_leg]));
      }
    }
  }

  // The link state is read after the failed send, so a send that failed because the link just
  // dropped reports DeskNotAnswering rather than Refused.
  if (!d->send_mode || !d->send_mode(v.bank, int32_t(lower), mode)) {
    log_info("[stereo] ch=%d %s %u/%u -> %s: the desk driver could not send it", int(channel),
             v.bank, unsigned(lower), unsigned(upper), mode);
    return reply_with(reply, reply_size,
                      desk_link_alive() ? ControlResult::Refused : ControlResult::DeskNotAnswering,
                      "the desk refused the link change");
  }
  log_info("[stereo] ch=%d %s %u/%u -> %s (arg=%u)", int(channel), v.bank, unsigned(lower),
           unsigned(upper), mode, unsigned(arg));

  // Only an unlink with arg 3 and a finite value above -200 dB sends the value as the upper leg's
  // gain. The value is recorded for the watched channel fed from that leg, if there is one.
  if (op == 2 && arg == 3 && v.has_head_amp && std::isfinite(value) && value > -200.0) {
    if (d->send_gain && d->send_gain(v.bank, int32_t(upper), value)) {
      int fed = channel_fed_from(v.bank, upper);
      if (fed >= 0) {
        publish_written_gain(fed, value);
        mark_seeded(fed);
      }
      log_info("[stereo] unlink gain handover: %s %u = %.1f dB", v.bank, unsigned(upper), value);
    }
  }
  count_desk_write();

  const uint32_t target = op == 3 ? kMidSideLower : (op == 1 ? kStereoLower : kMono);
  bool confirmed = false;
  int lower_ch = -1;
  // Up to five reads, each after a 50 ms wait, are made. A stop request ends the loop unconfirmed.
  // The lower leg not being watched counts as confirmed, since there is nothing to read back.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (wait_stop(50)) break;
    lower_ch = channel_fed_from(v.bank, lower);
    int upper_ch = channel_fed_from(v.bank, upper);
    if (lower_ch >= 0) patch_read_mode_one(lower_ch);
    if (upper_ch >= 0) patch_read_mode_one(upper_ch);
    if (lower_ch < 0 || channel_record(lower_ch).link_mode == target) {
      confirmed = true;
      break;
    }
  }
  // Runs whether or not the desk confirmed, because the modes re-read above may have changed
  // either way.
  gangs_rebuild();
  if (!confirmed) {
    log_info("[stereo] ch=%d %s %u/%u -> %s: the desk did not confirm it", int(channel), v.bank,
             unsigned(lower), unsigned(upper), mode);
    return reply_with(reply, reply_size, ControlResult::Refused,
                      "the desk did not confirm the stereo link");
  }
  return ControlResult::Done;
}

}  // namespace ks
