/*
 * Decides for each channel whether a desk gain or 48 V value reaches LV1 now, is held until the
 * module's echo window has passed, or is dropped. The outcome is kept in a ChannelReportState the
 * caller owns. The offer functions take each new value, the due functions release held ones later,
 * and own_gain_echo_is_news handles the desk's echo of LV1's own gain.
 */
#include "bridge/reporting.h"

#include <cmath>

namespace ks {

namespace {

// Ticks are 32-bit and wrap after 49.7 days: the age is the unsigned difference.
std::uint32_t age(std::uint32_t now, std::uint32_t then) { return now - then; }

// The module wrote the channel after `at` (the moment a held value arrived).
bool written_since(OwnWrite w, std::uint32_t at) {
  // The signed difference keeps the order right across the 32-bit wrap, for ticks less than 2^31
  // ms apart.
  return w.ever && static_cast<std::int32_t>(w.tick - at) > 0;
}

bool gain_moved(const ChannelReportState& s, double db) {
  // The 1e-9 slack lets a move of exactly 0.01 dB count even when the subtraction in doubles comes
  // out just under it.
  return std::fabs(db - s.last_gain) >= kReportMinMoveDb - 1e-9;
}

}  // namespace

bool inside_echo_window(std::uint32_t now, OwnWrite w) {
  // With ever false there is no window. The unsigned age stays right across the wrap: tick
  // 0xFFFFFFF0 and now 10 give an age of 26.
  return w.ever && age(now, w.tick) <= kEchoWindowMs;
}

ReportVerdict offer_gain(ChannelReportState& s, double db, std::uint32_t now, OwnWrite w) {
  if (!std::isfinite(db)) return ReportVerdict::dropped;
  if (!s.gain_reported) {
    s.gain_reported = true;
    s.last_gain = db;
    s.gain_pending = false;
    return ReportVerdict::first;
  }
  if (inside_echo_window(now, w)) {
    // Only the newest held value is kept; an earlier one in the same window is overwritten.
    s.gain_pending = true;
    s.pending_gain = db;
    s.pending_gain_at = now;
    return ReportVerdict::deferred;
  }
  s.gain_pending = false;
  if (!gain_moved(s, db)) return ReportVerdict::dropped;
  s.last_gain = db;
  s.gain_moved = true;
  s.gain_moved_at = now;
  return ReportVerdict::report;
}

bool own_gain_echo_is_news(ChannelReportState& s, double db, bool latest, bool changed,
                           OwnWrite w) {
  s.gain_pending = false;
  if (!latest) return false;
  // ">=" counts a move reported at the same tick as the write.
  const bool moved_since =
      s.gain_moved && w.ever && static_cast<std::int32_t>(s.gain_moved_at - w.tick) >= 0;
  // last_gain is left alone here, so offer_gain measures the echo against the last reported gain.
  if (changed || moved_since) return true;
  s.last_gain = db;
  return false;
}

ReportVerdict offer_phantom(ChannelReportState& s, bool on, std::uint32_t now, OwnWrite w) {
  if (!s.phantom_known) {
    s.phantom_known = true;
    s.last_phantom = on;
    s.phantom_pending = false;
    return ReportVerdict::first;
  }
  if (inside_echo_window(now, w)) {
    s.phantom_pending = true;
    s.pending_phantom = on;
    s.pending_phantom_at = now;
    return ReportVerdict::deferred;
  }
  s.phantom_pending = false;
  if (on == s.last_phantom) return ReportVerdict::dropped;
  s.last_phantom = on;
  return ReportVerdict::report;
}

bool due_gain(ChannelReportState& s, std::uint32_t now, OwnWrite w, double* db) {
  if (!s.gain_pending) return false;
  // The desk now holds the module's later write, so the held value no longer counts.
  if (written_since(w, s.pending_gain_at)) {
    s.gain_pending = false;
    return false;
  }
  if (inside_echo_window(now, w)) return false;
  s.gain_pending = false;
  if (!gain_moved(s, s.pending_gain)) return false;
  s.last_gain = s.pending_gain;
  s.gain_moved = true;
  s.gain_moved_at = now;
  *db = s.pending_gain;
  return true;
}

bool due_phantom(ChannelReportState& s, std::uint32_t now, OwnWrite w, bool* on) {
  if (!s.phantom_pending) return false;
  if (written_since(w, s.pending_phantom_at)) {
    s.phantom_pending = false;
    return false;
  }
  if (inside_echo_window(now, w)) return false;
  s.phantom_pending = false;
  if (s.pending_phantom == s.last_phantom) return false;
  s.last_phantom = s.pending_phantom;
  *on = s.pending_phantom;
  return true;
}

void forget_reports(ChannelReportState& s) { s = ChannelReportState{}; }

}  // namespace ks
