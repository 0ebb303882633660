/*
 * Turns per-channel dB readings from the status block into meter bar lengths and colours, and
 * keeps tray-side state across frame-timer ticks. track_clips and track_meter_rate act only on a
 * block with the right magic and live meters, and track_meter_rate resets its record otherwise.
 * scan_signal limits its own rate by the caller's millisecond clock. The draw functions read the
 * block and a ClipHistory on each frame and paint through Canvas, with draw_meter_overlay sending
 * each overlay to either the per-channel or the overall meter. Every dB reading taken from the
 * block passes through clean_db first.
 */
#include "tray/ui/meters.h"

#include <algorithm>
#include <cmath>

#include "tray/ui/lookups.h"

namespace ks::tray {

// Maps -60 dB to 0 and 0 dB to 1 linearly; e.g. -15 dB gives 0.75, and anything above 0 dB fills
// the bar.
double meter_fraction(double db) {
  if (std::isnan(db)) return 0;
  return std::clamp((db + 60.0) / 60.0, 0.0, 1.0);
}

Argb level_colour(double db) {
  if (db > -1.0) return meter_colour::red;
  if (db > -6.0) return meter_colour::amber;
  return meter_colour::green;
}

Argb peak_colour(double db) {
  if (db > -1.0) return meter_colour::red;
  if (db > -6.0) return meter_colour::amber;
  return meter_colour::muted;
}

// Counts an overload on each rising edge of a channel's clip flag, found by comparing with
// previous. It latches the channel on its first clip, so clipped_channels counts distinct channels
// until clear_clip_history while overloads counts every new clip. A watch_count of 0, or one above
// kChannels, scans all kChannels.
void track_clips(ClipHistory& h, const StatusBlock* b) {
  if (!b || shm_load(b->magic) != kStatusMagic || shm_load(b->meters_live) == 0) return;
  uint32_t n = shm_load(b->watch_count);
  if (n < 1 || n > kChannels) n = kChannels;
  for (uint32_t c = 0; c < n; ++c) {
    const uint8_t now = b->clip[c] != 0;
    if (now && !h.previous[c]) {
      ++h.overloads;
      if (!h.latch[c]) {
        h.latch[c] = 1;
        ++h.clipped_channels;
      }
    }
    h.previous[c] = now;
    if (b->has_head_amp[c]) {
      const double peak = clean_db(b->peak_db[c]);
      // Only head-amp channels feed the loudest peak, which only rises until the history is
      // cleared.
      if (peak > kNoLevelDb && peak > h.loudest_peak_db) {
        h.loudest_peak_db = peak;
        h.loudest_channel = int32_t(c);
      }
    }
  }
}

// Resets the latches and counters but not previous, so a clip still held at clear time is not
// counted again until the flag drops and rises.
void clear_clip_history(ClipHistory& h) {
  std::fill(std::begin(h.latch), std::end(h.latch), uint8_t(0));
  h.clipped_channels = 0;
  h.overloads = 0;
  h.loudest_peak_db = kNoLevelDb;
  h.loudest_channel = -1;
}

void scan_signal(SignalSummary& s, const StatusBlock* b, int count, uint64_t now_ms) {
  // The subtraction is unsigned, so a clock that stepped back gives a huge difference and forces a
  // fresh scan instead of stalling.
  if (s.scanned && now_ms - s.last_scan_ms < 500) return;
  s.scanned = true;
  s.last_scan_ms = now_ms;
  s.mask = 0;
  s.loudest_channel = -1;
  // The mask and loudest channel are cleared before the argument check, so a null block or zero
  // count leaves an empty summary.
  if (count < 1 || !b) return;
  count = std::min(count, int(kChannels));
  double best = kNoLevelDb;
  for (int c = 0; c < count; ++c) {
    const double lv = clean_db(b->level_db[c]);
    if (lv > -60.0) s.mask |= uint64_t(1) << c;
    // The first channel with any level is taken and is replaced only by a strictly louder one, so
    // ties keep the lowest index.
    if (lv > kNoLevelDb && (s.loudest_channel < 0 || lv > best)) {
      best = lv;
      s.loudest_channel = c;
    }
  }
}

void track_meter_rate(MeterRate& r, const StatusBlock* b, uint64_t now_ms) {
  if (!b || shm_load(b->magic) != kStatusMagic || shm_load(b->meters_live) == 0) {
    r = {};
    return;
  }
  const uint32_t frames = shm_load(b->meter_frames);
  // A first call, a frame counter that went back or a clock that went back all restart the measure
  // with hz at 0.
  if (!r.measuring || frames < r.frames || now_ms < r.since_ms) {
    r = {frames, now_ms, true, 0};
    return;
  }
  const uint64_t span = now_ms - r.since_ms;
  if (span < 1000) return;
  // Rounds to the nearest whole rate by adding half the span before dividing; e.g. 1001 frames
  // over 2003 ms gives (1001000 + 1001) / 2003 = 500.
  const uint64_t hz = (uint64_t(frames - r.frames) * 1000 + span / 2) / span;
  r.hz = static_cast<int>(std::min<uint64_t>(hz, 1000000));  // a counter gone wild stays an int
  // The window restarts at each report, so each rate covers only the latest span of a second or
  // more.
  r.frames = frames;
  r.since_ms = now_ms;
}

namespace {

void level_bar(Canvas& g, double level, float x, float y, float w, float h) {
  const double f = meter_fraction(level);
  // Nothing is drawn for a silent reading or for a bar under 0.1% of the width.
  if (level > kNoLevelDb && f > 0.001)
    g.fill_round_rect(level_colour(level), x, y, float(w * f), h, 2);
}

float tick_x(double db, float x, float w) {
  // Places a 2-pixel tick that ends at the level's position, clamped to stay within x and x + w -
  // 2.
  const float t = x + float(w * meter_fraction(db)) - 1;
  return std::clamp(t, x, x + w - 2);
}

}  // namespace

void draw_channel_meter(Canvas& g, const StatusBlock* b, const ClipHistory& h, int ch, float x,
                        float y, float w, float hh) {
  if (!b || ch < 0 || ch >= int(kChannels)) return;
  const double level = clean_db(b->level_db[ch]);
  const double peak = clean_db(b->peak_db[ch]);
  level_bar(g, level, x, y, w, hh);
  // The peak tick is drawn only above the current level, since otherwise it would sit inside the
  // bar.
  if (peak > kNoLevelDb && peak > level)
    g.fill_round_rect(peak_colour(peak), tick_x(peak, x, w), y - 1, 2, hh + 2, 1);
  // A latched clip shows a red block at the right end until the history is cleared, whatever the
  // current level.
  if (h.latch[ch]) g.fill_round_rect(meter_colour::red, x + w - 4, y - 2, 5, hh + 4, 2);
}

void draw_overall_meter(Canvas& g, const StatusBlock* b, const ClipHistory& h, float x, float y,
                        float w, float hh, int count) {
  // The bar shows the loudest cleaned level of the first count channels; with a null block it
  // stays empty, and only the history's peak tick can appear.
  double loudest = kNoLevelDb;
  if (b) {
    count = std::clamp(count, 0, int(kChannels));
    for (int c = 0; c < count; ++c) loudest = std::max(loudest, clean_db(b->level_db[c]));
  }
  level_bar(g, loudest, x, y, w, hh);
  if (h.loudest_peak_db > kNoLevelDb)
    g.fill_round_rect(meter_colour::light, tick_x(h.loudest_peak_db, x, w), y - 1, 2, hh + 2, 1);
}

void draw_meter_overlay(Canvas& g, const std::vector<MeterOverlay>& list, const StatusBlock* b,
                        const ClipHistory& h, int count) {
  for (const MeterOverlay& m : list) {
    if (m.channel >= 0) {
      draw_channel_meter(g, b, h, m.channel, m.x, m.y, m.w, m.h);
      // The veil is painted after the meter, so a highlighted meter is covered by it.
      if (m.highlight) g.fill_round_rect(meter_colour::veil, m.x - 1, m.y - 2, m.w + 2, m.h + 4, 2);
    } else {
      draw_overall_meter(g, b, h, m.x, m.y, m.w, m.h, count);
    }
  }
}

}  // namespace ks::tray
