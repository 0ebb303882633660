// A record formatted by the log thread gives the very line the caller would have formatted:
// the same printf text (so the value lines keep their wording and rounding), the same stamp and
// the same cuts.
#include "loader/log_record.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "loader/log_rules.h"

namespace ks {
namespace {

std::string from_record(const LogRecord& r, size_t cap = kLogLineBytes) {
  char out[kLogLineBytes];
  const size_t n = r.format(out, cap);
  EXPECT_EQ(out[n], 0);
  return std::string(out, n);
}

// What the caller's own formatting gives: vsnprintf into the text buffer, then the line.
template <class... A>
std::string at_the_call(size_t cap, const char* format, A... args) {
  char text[kLogTextBytes];
  std::snprintf(text, sizeof text, format, args...);
  char line[kLogLineBytes];
  return std::string(line, format_log_line(line, cap, 7, 8, 9, 10, text));
}

template <class... A>
void expect_same_line(const char* format, A... args) {
  LogRecord r = LogRecord::make(format, args...);
  r.stamp(7, 8, 9, 10);
  EXPECT_EQ(from_record(r), at_the_call(kLogLineBytes, format, args...)) << format;
  EXPECT_EQ(from_record(r, 40), at_the_call(40, format, args...)) << format << ", cut line";
}

TEST(LogRecord, ValueLinesReadAsTheyWouldFormattedAtTheCall) {
  const double inf = std::numeric_limits<double>::infinity();
  const double gains[] = {0.0,       -0.0,  0.05,         0.15,        0.25,  -0.05,
                          10.049999, 59.95, 60.0,         -144.0,      1e300, -1e-300,
                          inf,       -inf,  std::nan(""), 12345678.25, 2.5e-7};
  const int numbers[] = {0, 1, 63, 64, -1, INT_MIN, INT_MAX};
  for (double db : gains) {
    for (int n : numbers) {
      expect_same_line("LV1 -> gain ch=%d %.1f dB via object #%d (was %.1f)", n, db, n / 2, -db);
      expect_same_line("LV1 -> gain ch=%d %f dB via object #%d [not a finite value - ignored]", n,
                       db, n);
      expect_same_line("SET gain ch=%d %.1f dB  [module not running - not sent]", n, db);
    }
  }
  for (bool on : {false, true}) expect_same_line("LV1 -> 48V ch=%d %d via object #%d", 5, on, 2);
  expect_same_line("%u %x %X %o %05u %-6d|", 4294967295u, 255u, 255u, 8u, 42u, -7);
  expect_same_line("%+d % d %d %u", 3, 3, 4294967295u, -1);
  expect_same_line("%e %E %g %G %10.3f %-10.2f|", 1.5, -2.25e-10, 1e20, 0.0001, 3.14159, 2.5);
  expect_same_line("%+.0f %#.0f %.0f %.0f", 2.5, 3.0, 0.5, 1.5);
  expect_same_line("100%% of %d%%", 7);
  expect_same_line("no numbers at all");
}

TEST(LogRecord, StampIsTheCallersTime) {
  LogRecord r = LogRecord::make("x");
  r.stamp(23, 59, 59, 999);
  EXPECT_EQ(r.stamp_ms(), 86399999u);
  EXPECT_EQ(from_record(r), "23:59:59.999  x\n");
  r.stamp(0, 0, 0, 0);
  EXPECT_EQ(from_record(r), "00:00:00.000  x\n");
}

TEST(LogRecord, ALongTextIsCutWhereTheCallersBufferCutsIt) {
  for (size_t lead : {size_t(1000), size_t(1018), size_t(1019), size_t(1022), size_t(1030)}) {
    const std::string format = std::string(lead, 'w') + " %d|%.1f";
    LogRecord r = LogRecord::make(format.c_str(), 123456, 1.25);
    r.stamp(7, 8, 9, 10);
    EXPECT_EQ(from_record(r), at_the_call(kLogLineBytes, format.c_str(), 123456, 1.25)) << lead;
  }
}

TEST(LogRecord, AConversionWithoutItsArgumentShowsAQuestionMark) {
  // The compile-time check keeps these out of the loader; the formatter still never reads a
  // value as what it is not.
  LogRecord missing = LogRecord::make("a %d b %d c", 1);
  LogRecord wrong_kind = LogRecord::make("%d and %f", 2.5, 3);
  LogRecord unknown = LogRecord::make("%s %ld %p|", 1, 2, 3);
  EXPECT_EQ(from_record(missing).substr(14), "a 1 b ? c\n");
  EXPECT_EQ(from_record(wrong_kind).substr(14), "? and ?\n");
  EXPECT_EQ(from_record(unknown).substr(14), "? ? ?|\n");
}

}  // namespace
}  // namespace ks
