// The loader's three logs in the user's temporary folder, and the access-violation logger.
#pragma once

#include <windows.h>

#include "loader/log_record.h"
#include "loader/log_rules.h"

namespace ks {

// Library entry: creates log_lock and turns logging on. Detach turns it off (files stay open;
// the process is going away).
void log_attach();
void log_detach();

// One line to a channel (0 loader, 1 WING, 2 X32/M32). Nothing when logging is off, the channel is
// unknown or the file cannot be opened. Safe from any thread; never waits for the file unless
// the queue is full, and then only on Kestrune's own threads: a line of one of LV1's threads is
// counted and dropped, and the log thread writes one line saying how many once it has room.
void write_log_line(int channel, const char* text);

// Marks the calling thread as one of LV1's while a call from LV1 runs (every slot LV1 calls
// holds one; they nest): its log lines never wait for the log file.
class Lv1Thread {
public:
  Lv1Thread();
  ~Lv1Thread();
  Lv1Thread(const Lv1Thread&) = delete;
  Lv1Thread& operator=(const Lv1Thread&) = delete;

private:
  void* was_;
};

// Lines are stamped at the call and written by the log thread; a full queue makes the caller
// write its line itself (Kestrune's threads) or drops it, counted (LV1's). Writes now everything
// handed over so far (tests reading a log, and anything that must see the file as it stands).
void log_flush();

// How often the log thread has woken from a wait or a sleep so far (benchmarks).
uint64_t log_thread_wakes();

// printf-style line, cut at 1024 bytes.
void loader_log(int channel, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

// A line whose numbers the log thread formats: the same text as loader_log, but the caller only
// stamps it and copies the numbers (LV1's value lines, on every move). The format is a literal
// and checked against the arguments as loader_log's is; the arguments are ints, unsigned, bools
// and doubles.
#define KS_LOG_LATER(channel, format, ...)                                    \
  ((void)sizeof(::ks::log_record_format_check("" format "", __VA_ARGS__), 0), \
   ::ks::write_log_record(channel, ::ks::LogRecord::make(format, __VA_ARGS__)))
void write_log_record(int channel, LogRecord r);

// The "[chunk] ..." line of a session chunk text.
void log_chunk_text(int channel, const char* label, const char* text);

// Vectored handler, added last: logs access violations (sampled) with a short backtrace and
// always lets the search go on, so LV1's own handlers see the exception unchanged.
LONG CALLBACK on_access_violation(EXCEPTION_POINTERS* info);

// Writes what is queued and closes every log so the next line opens it again (tests change TEMP
// between cases).
void log_close_all();

}  // namespace ks
