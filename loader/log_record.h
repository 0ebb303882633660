// A log line that the log thread formats: the format (a string literal), its numbers and the
// time stamp taken at the call. LV1's thread hands one of these over for its value lines instead
// of a finished line, so printf's cost (microseconds, and more in the tail under Wine) stays off
// it; the text written is the same as the line formatted at the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "loader/log_rules.h"

namespace ks {

class LogRecord {
public:
  static constexpr int kMaxArgs = 6;

  // The format must outlive the record (a literal): the log thread reads it later.
  explicit LogRecord(const char* format) : format_(format) {}

  template <class... A>
  static LogRecord make(const char* format, A... args) {
    static_assert(sizeof...(A) <= kMaxArgs, "too many arguments for a log record");
    LogRecord r(format);
    (r.add(args), ...);
    return r;
  }

  void stamp(int hour, int minute, int second, int millisecond) {
    stamp_ms_ = log_stamp_ms(hour, minute, second, millisecond);
  }
  // The stamp as milliseconds of the day.
  uint32_t stamp_ms() const { return stamp_ms_; }

  // "hh:mm:ss.mmm  text\n" into out, exactly as format_log_line writes the text printf gives
  // for the format and the arguments, cut as a line formatted at the call is (the text at
  // kLogTextBytes - 1 bytes, the line at cap). A conversion whose kind does not match its
  // argument, or with no argument left, shows as '?'. Returns the length written.
  size_t format(char* out, size_t cap) const;

private:
  enum class Kind : uint8_t { kInteger, kDouble };
  struct Arg {
    Kind kind;
    union {
      int64_t i;  // an int or an unsigned, as printf would take it
      double d;
    };
  };

  // Only what printf's %d, %u, %x and %f families take; a pointer or a string could be gone by
  // the time the log thread formats.
  void add(int v) { push(Kind::kInteger).i = v; }
  void add(bool v) { push(Kind::kInteger).i = v ? 1 : 0; }
  void add(unsigned v) { push(Kind::kInteger).i = v; }
  void add(double v) { push(Kind::kDouble).d = v; }
  template <class T>
  void add(T) = delete;

  Arg& push(Kind k) {
    Arg& a = args_[count_++];
    a.kind = k;
    return a;
  }

  const char* format_;
  uint32_t stamp_ms_ = 0;
  uint8_t count_ = 0;
  Arg args_[kMaxArgs];
};

static_assert(std::is_trivially_copyable_v<LogRecord>, "records travel through the log queue");

// Checks a record's format against its arguments at compile time (never called).
void log_record_format_check(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

}  // namespace ks
