// What the log thread and a caller with a full queue do with the lines handed over (finished
// lines, and records they format first): collect lines of one channel into one write, keep the
// rotation rule line by line, and keep each file's order when a caller writes its own line. A line
// of one of LV1's threads that finds the queue full is counted and dropped instead (LV1's threads
// never wait for a file), and once the queue has room the writer puts one line into that file
// saying how many were lost there and when. The files themselves (open, rotate, write) and the lock
// that serialises writers belong to the caller (loader/win/loader_log.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "loader/log_queue.h"
#include "loader/log_record.h"
#include "loader/log_rules.h"

namespace ks {

// The files behind a writer.
class LogFiles {
public:
  virtual ~LogFiles() = default;
  // Before a line: opens the channel's file on first use and rotates it when it is full
  // (log_needs_rotation); false when there is no file to write to.
  virtual bool ready(int channel) = 0;
  // Bytes in the channel's file as counted so far.
  virtual uint64_t bytes(int channel) = 0;
  // Appends to the channel's file (ready was true) and adds what was written to its count.
  virtual void write(int channel, const char* data, size_t n) = 0;
};

template <size_t Slots>
class BasicLogWriter {
public:
  explicit BasicLogWriter(LogFiles& files) : files_(files) {}
  BasicLogWriter(const BasicLogWriter&) = delete;
  BasicLogWriter& operator=(const BasicLogWriter&) = delete;

  // Any thread, never waits: false when the queue is full (the caller then uses write_now, or
  // drop when it is one of LV1's threads).
  bool hand_over(int channel, const char* line, size_t n) {
    return queue_.push(channel, kLine, line, n);
  }
  // A line the writer formats when it writes it.
  bool hand_over(int channel, const LogRecord& r) {
    return queue_.push(channel, kRecord, &r, sizeof r);
  }

  // Any thread, never waits: a line stamped at_ms (log_stamp_ms) that is not written. Counted per
  // channel with the time of the first and the last one lost.
  void drop(int channel, uint32_t at_ms) { drop_at(channel, at_ms); }
  void drop(int channel, const LogRecord& r) { drop_at(channel, r.stamp_ms()); }

  // Lines dropped that no notice has reported yet, all channels (tests and status).
  uint64_t dropped_waiting() const {
    uint64_t n = 0;
    for (const Drops& d : drops_) n += d.count_first.load(std::memory_order_acquire) >> 32;
    return n;
  }

  // The writer's lock held: writes what was queued before the call, at most max_lines of it
  // (see BasicLogQueue::drain for through_claimed); the number of lines taken.
  // The notices of lines dropped meanwhile follow the batch.
  size_t drain(bool through_claimed, size_t max_lines = Slots) {
    const size_t n = queue_.drain(taker(), through_claimed, max_lines);
    add_drop_notices();
    flush();
    return n;
  }

  // The writer's lock held: the caller's own line, behind every line handed over before it.
  void write_now(int channel, const char* line, size_t n) {
    queue_.drain(taker(), true);
    add_drop_notices();
    add(channel, line, n);
    flush();
  }

  // Nothing handed over is waiting.
  bool idle() const { return queue_.empty(); }
  // Lines handed over and not yet written; a moment's view.
  size_t queued() const { return queue_.size(); }
  static constexpr size_t capacity() { return Slots; }

private:
  enum : uint8_t { kLine, kRecord };

  // An entry off the queue: a record is formatted here, on the writer's thread.
  void take(int channel, uint8_t kind, const char* data, size_t n) {
    if (kind != kRecord) {
      add(channel, data, n);
      return;
    }
    if (n != sizeof(LogRecord)) return;
    LogRecord r(nullptr);
    std::memcpy(static_cast<void*>(&r), data, sizeof r);
    char line[kLogLineBytes];
    add(channel, line, r.format(line, sizeof line));
  }
  auto taker() {
    return [this](int channel, uint8_t kind, const char* data, size_t n) {
      take(channel, kind, data, n);
    };
  }

  void drop_at(int channel, uint32_t at) {
    if (channel < 0 || channel >= kLogChannels) return;
    Drops& d = drops_[channel];
    uint64_t was = d.count_first.load(std::memory_order_relaxed);
    uint64_t now;
    do {
      const uint64_t count = (was >> 32) + 1;
      now = (count << 32) | ((was >> 32) ? (was & 0xFFFFFFFFu) : at);
    } while (!d.count_first.compare_exchange_weak(was, now, std::memory_order_acq_rel));
    d.last.store(at, std::memory_order_release);
  }

  void flush() {
    if (len_ == 0) return;
    files_.write(channel_, batch_, len_);
    len_ = 0;
  }

  // A batch is written out before a line that would find its file full, so that the line that
  // passes the limit is still written and the next one rotates.
  void add(int channel, const char* line, size_t n) {
    if (channel < 0 || channel >= kLogChannels || n == 0) return;
    if (n > sizeof batch_) n = sizeof batch_;
    if (len_ && (channel != channel_ || len_ + n > sizeof batch_ ||
                 log_needs_rotation(files_.bytes(channel) + len_)))
      flush();
    if (len_ == 0) {
      if (!files_.ready(channel)) return;  // no file: the line is lost as a failed write is
      channel_ = channel;
    }
    std::memcpy(batch_ + len_, line, n);
    len_ += n;
  }

  static void put_stamp(char* out, uint32_t ms) {
    std::snprintf(out, 13, "%02u:%02u:%02u.%03u", unsigned(ms / 3600000 % 100),
                  unsigned(ms / 60000 % 60), unsigned(ms / 1000 % 60), unsigned(ms % 1000));
  }

  // The line of each channel that lost lines since the last notice, stamped with the time of the
  // first one lost, so it stands where the gap is.
  void add_drop_notices() {
    for (int channel = 0; channel < kLogChannels; ++channel) {
      Drops& d = drops_[channel];
      if ((d.count_first.load(std::memory_order_acquire) >> 32) == 0) continue;
      const uint64_t taken = d.count_first.exchange(0, std::memory_order_acq_rel);
      const uint32_t count = uint32_t(taken >> 32), first = uint32_t(taken);
      const uint32_t last = d.last.load(std::memory_order_acquire);
      if (count == 0) continue;
      char from[13], to[13];
      put_stamp(from, first);
      put_stamp(to, last);
      char line[160];
      const int k = std::snprintf(
          line, sizeof line,
          "%s  [loader] log queue full: %u line(s) from LV1's threads dropped here, %s to %s - "
          "LV1's threads never wait for the log file\n",
          from, unsigned(count), from, to);
      if (k > 0) add(channel, line, size_t(k) < sizeof line ? size_t(k) : sizeof line - 1);
    }
  }

  struct Drops {
    std::atomic<uint64_t> count_first{0};  // lines lost (high half), the first one's stamp (low)
    std::atomic<uint32_t> last{0};         // the last one's stamp
  };

  LogFiles& files_;
  Drops drops_[kLogChannels];
  BasicLogQueue<Slots> queue_;
  char batch_[64 * 1024];
  size_t len_ = 0;
  int channel_ = 0;
};

// The loader's writer: 1024 queued lines (about 1 MiB) ride out a burst of value traffic while
// the log thread writes.
using LogWriter = BasicLogWriter<1024>;

}  // namespace ks
