// Log files are Win32 handles written from static and stack buffers: the same path serves the
// access-violation handler, which must not touch a CRT stream or the heap the fault may have hit.
//
// A line is stamped and formatted on the caller's thread and handed to the log queue; the log
// thread writes it. LV1's value lines are handed over as records (format and numbers) that the
// log thread formats. Only when the queue is full does the caller write itself, after draining
// what was handed over before its line, so each file keeps its order; one of LV1's threads never
// does: its line is counted and dropped, and the log thread reports the count in that file. The
// access-violation logger writes at once (the process may be about to end) through the same
// direct path.
#include "loader/win/loader_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "loader/log_clock.h"
#include "loader/log_writer.h"
#include "loader/win/guard.h"
#include "os/lock.h"
#include "os/static_object.h"

namespace ks {

namespace {

struct Channel {
  HANDLE file = INVALID_HANDLE_VALUE;
  uint64_t bytes = 0;
};

// Made once by log_attach and never freed: the log outlives every other part of the loader,
// and at process end the log thread may still hold it.
CriticalSection* log_lock = nullptr;
volatile LONG logging_on = 0;
volatile LONG lock_state = 0;  // 0 none, 1 being created, 2 ready
Channel channels[kLogChannels];
DWORD in_log_slot = TLS_OUT_OF_INDEXES;  // set while this thread is inside the log path
DWORD lv1_slot = TLS_OUT_OF_INDEXES;     // set while a call from LV1 runs on this thread
volatile LONG access_violations = 0;

HANDLE g_log_thread = nullptr;  // null: every line is written directly
// The log thread's wake: set to 1 by a caller (a line for a sleeping thread, or a full queue),
// taken back to 0 by the log thread when it wakes. A wait on an address, not an event: waking a
// waiting thread then costs the caller one futex call, not a round trip through the system (under
// Wine, its server), and costs nothing when nobody waits.
volatile LONG g_log_wake = 0;
volatile LONG g_log_sleeping = 0;    // 1 while the log thread sleeps until a line comes
volatile LONG g_log_high_water = 0;  // 1 once a caller woke it at the high-water mark
volatile LONG64 g_log_wakes = 0;     // the log thread's returns from a wait or a sleep

// <temp folder><name> into out; false when it does not fit.
bool log_path(int channel, bool rotated, wchar_t* out, DWORD cap) {
  DWORD n = GetTempPathW(cap, out);
  if (n == 0 || n >= cap) return false;
  std::string name = log_file_name(channel, rotated);
  if (n + name.size() + 1 > cap) return false;
  for (char c : name) out[n++] = static_cast<wchar_t>(c);
  out[n] = 0;
  return true;
}

HANDLE open_log(const wchar_t* path, DWORD disposition) {
  return CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

uint64_t file_size(HANDLE h) {
  LARGE_INTEGER size;
  return GetFileSizeEx(h, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

// Under log_lock: the channel's file, opened on first use, rotated when full.
bool ready_channel(int channel) {
  Channel& ch = channels[channel];
  wchar_t path[MAX_PATH + 64];
  if (ch.file == INVALID_HANDLE_VALUE) {
    if (!log_path(channel, false, path, MAX_PATH + 64)) return false;
    ch.file = open_log(path, OPEN_ALWAYS);
    if (ch.file == INVALID_HANDLE_VALUE) return false;
    ch.bytes = file_size(ch.file);
  }
  if (!log_needs_rotation(ch.bytes)) return true;
  wchar_t rotated[MAX_PATH + 64];
  CloseHandle(ch.file);
  ch.file = INVALID_HANDLE_VALUE;
  if (!log_path(channel, false, path, MAX_PATH + 64) ||
      !log_path(channel, true, rotated, MAX_PATH + 64))
    return false;
  DeleteFileW(rotated);
  // When the move fails (a reader holds the file without sharing delete) the same log is opened
  // again and appended to: the show's log is never thrown away. Counting from 0 tries the next
  // rotation another 2 MiB on, not at every line.
  MoveFileW(path, rotated);
  ch.file = open_log(path, OPEN_ALWAYS);
  if (ch.file == INVALID_HANDLE_VALUE) return false;
  ch.bytes = 0;
  return true;
}

// ---- writing (all under log_lock) ----

class WinLogFiles final : public LogFiles {
public:
  bool ready(int channel) override { return ready_channel(channel); }
  uint64_t bytes(int channel) override { return channels[channel].bytes; }
  void write(int channel, const char* data, size_t n) override {
    Channel& ch = channels[channel];
    if (ch.file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(ch.file, data, static_cast<DWORD>(n), &written, nullptr);
    ch.bytes += written;
  }
};

StaticObject<WinLogFiles> g_files;
LogWriter g_writer(*g_files);

void drain_locked(bool through_claimed) { g_writer.drain(through_claimed); }

// The caller's own write: everything handed over before this line goes first.
void write_direct(int channel, const char* line, size_t n) {
  LockGuard<CriticalSection> hold(*log_lock);
  g_writer.write_now(channel, line, n);
}

// Lines the log thread writes per hold of log_lock: a caller with a full queue waits for at most
// one such write before it may write itself.
constexpr size_t kLinesPerHold = 64;
// While lines keep coming the log thread looks again this long after a look that found some,
// without being woken: handing a line over then costs LV1's thread no system call, and a burst at
// 1 kHz is written in a few dozen batches a second. A look that finds nothing puts it to sleep
// until the next line wakes it.
constexpr DWORD kFlowLookMs = 20;
// A look that found this many lines waiting was a burst: the next comes after kBurstLookMs, so that
// the queue never fills while the thread waits. One of Kestrune's own threads that finds this many
// waiting wakes it at once (once per look); one of LV1's never does: a wake is a system call on
// LV1's thread, and in a burst LV1 moves faster than the thread writes, so it would pay one every
// few hundred moves.
constexpr size_t kHighWater = LogWriter::capacity() / 4;
constexpr DWORD kBurstLookMs = 1;

void wake_now() {
  InterlockedExchange(&g_log_wake, 1);
  WakeByAddressSingle(const_cast<LONG*>(&g_log_wake));
}

// Until woken, or ms passed.
void wait_for_wake(DWORD ms) {
  LONG unset = 0;
  WaitOnAddress(&g_log_wake, &unset, sizeof unset, ms);
  InterlockedExchange(&g_log_wake, 0);
  InterlockedIncrement64(&g_log_wakes);
}

DWORD WINAPI log_thread(void*) {
  if (in_log_slot != TLS_OUT_OF_INDEXES) TlsSetValue(in_log_slot, reinterpret_cast<void*>(1));
  for (;;) {
    // Re-armed before the look: a high-water mark reached from here on wakes the thread again.
    InterlockedExchange(&g_log_high_water, 0);
    size_t taken, total = 0;
    do {
      LockGuard<CriticalSection> hold(*log_lock);
      taken = g_writer.drain(false, kLinesPerHold);
      total += taken;
    } while (taken == kLinesPerHold);
    const bool waiting = !g_writer.idle() || g_writer.dropped_waiting() > 0;
    if (total > 0 || waiting) {
      // Lines flow (or one is being copied in): look again soon, or at the high-water mark.
      wait_for_wake(total >= kHighWater ? kBurstLookMs : kFlowLookMs);
      continue;
    }
    InterlockedExchange(&g_log_sleeping, 1);
    if (!g_writer.idle() || g_writer.dropped_waiting() > 0) {
      // A line arrived (or is being copied) meanwhile: go round again instead of sleeping.
      InterlockedExchange(&g_log_sleeping, 0);
      continue;
    }
    wait_for_wake(INFINITE);
  }
}

bool inside_log_path() {
  return in_log_slot != TLS_OUT_OF_INDEXES && TlsGetValue(in_log_slot) != nullptr;
}
void set_inside_log_path(bool on) {
  if (in_log_slot != TLS_OUT_OF_INDEXES)
    TlsSetValue(in_log_slot, on ? reinterpret_cast<void*>(1) : nullptr);
}

bool lock_ready() { return lock_state == 2; }

bool on_lv1_thread() { return lv1_slot != TLS_OUT_OF_INDEXES && TlsGetValue(lv1_slot) != nullptr; }

}  // namespace

Lv1Thread::Lv1Thread() : was_(nullptr) {
  if (lv1_slot == TLS_OUT_OF_INDEXES) return;
  was_ = TlsGetValue(lv1_slot);
  TlsSetValue(lv1_slot, reinterpret_cast<void*>(1));
}

Lv1Thread::~Lv1Thread() {
  if (lv1_slot != TLS_OUT_OF_INDEXES) TlsSetValue(lv1_slot, was_);
}

void log_attach() {
  if (InterlockedCompareExchange(&lock_state, 1, 0) == 0) {
    log_lock = new CriticalSection;
    in_log_slot = TlsAlloc();
    lv1_slot = TlsAlloc();
    // Runs for the life of the process (the loader stays mapped); it counts as inside the log
    // path, so that a fault in it is never logged through itself.
    g_log_thread = CreateThread(nullptr, 0, log_thread, nullptr, 0, nullptr);
    InterlockedExchange(&lock_state, 2);
  }
  while (!lock_ready()) Sleep(0);
  InterlockedExchange(&logging_on, 1);
}

void log_detach() {
  InterlockedExchange(&logging_on, 0);
  if (!lock_ready()) return;
  // What is still queued goes out now. The loader stays mapped, so this is the process ending:
  // every other thread is gone already, the log thread perhaps halfway through a write with the
  // lock held. Then nobody else can touch the logs any more, and they are written without it
  // (a line that thread was writing may appear twice, none is lost). Under Wine the other
  // threads are ended asynchronously, so the log thread may still be finishing its batch: it gets
  // a moment to let go of the lock first, so that two writers never share a file's handle.
  bool locked = log_lock->try_lock();
  for (int waited = 0; !locked && waited < 200; ++waited) {
    Sleep(1);
    locked = log_lock->try_lock();
  }
  drain_locked(false);
  if (locked) log_lock->unlock();
}

uint64_t log_thread_wakes() { return uint64_t(InterlockedCompareExchange64(&g_log_wakes, 0, 0)); }

void log_flush() {
  if (!lock_ready()) return;
  const bool was_inside = inside_log_path();
  set_inside_log_path(true);
  {
    LockGuard<CriticalSection> hold(*log_lock);
    drain_locked(true);
  }
  set_inside_log_path(was_inside);
}

namespace {

// Wakes the log thread only when it is asleep with nothing to look at, or (`at_high_water`) once
// per look when the queue reaches its high-water mark; a line that finds the thread looking again
// soon wakes nothing.
void wake_log_thread(bool at_high_water) {
  if (g_log_sleeping && InterlockedCompareExchange(&g_log_sleeping, 0, 1) == 1) {
    wake_now();
    return;
  }
  if (at_high_water && g_writer.queued() >= kHighWater && g_log_high_water == 0 &&
      InterlockedCompareExchange(&g_log_high_water, 1, 0) == 0)
    wake_now();
}

// Queues the entry (a finished line or a record) and wakes the log thread when it sleeps (and,
// for one of Kestrune's threads, at the high-water mark); false when the queue is full.
template <class... Entry>
bool hand_over(int channel, bool lv1, const Entry&... entry) {
  if (!g_writer.hand_over(channel, entry...)) return false;
  wake_log_thread(!lv1);
  return true;
}

// True when the line is handed over (or, from one of LV1's threads, dropped); false when this
// thread is to write it itself, behind everything handed over before it: `at_once`, no log
// thread, or a full queue. One of LV1's threads never writes a file, nor waits for the log
// thread to: a full queue loses its line, counted for the log thread's report.
template <class... Entry>
bool handed_over(int channel, bool at_once, uint32_t stamp_ms, const Entry&... entry) {
  if (at_once) return false;
  if (on_lv1_thread()) {
    if (!hand_over(channel, true, entry...)) {
      g_writer.drop(channel, stamp_ms);
      wake_log_thread(false);
    }
    return true;
  }
  return g_log_thread && hand_over(channel, false, entry...);
}

void write_own(int channel, const char* line, size_t n) {
  const bool was_inside = inside_log_path();
  set_inside_log_path(true);
  write_direct(channel, line, n);
  set_inside_log_path(was_inside);
}

bool logging_to(int channel) {
  return logging_on && lock_ready() && channel >= 0 && channel < kLogChannels;
}

LocalTimeOfDay g_local_time;

int64_t ticks_of(const FILETIME& f) {
  return int64_t((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime);
}

// The local time of day now, as a line's stamp.
struct Stamp {
  uint32_t ms;  // of the day
  int hour() const { return int(ms / 3600000); }
  int minute() const { return int(ms / 60000 % 60); }
  int second() const { return int(ms / 1000 % 60); }
  int millisecond() const { return int(ms % 1000); }
};

Stamp stamp_now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return {g_local_time.stamp_ms(ticks_of(now), [&now](int64_t utc) -> int64_t {
    FILETIME local;
    return FileTimeToLocalFileTime(&now, &local) ? ticks_of(local) - utc : 0;
  })};
}

// Stamps the line now (the time of the call, not of the write) and hands it over or writes it.
void log_line(int channel, const char* text, bool at_once) {
  if (!logging_to(channel)) return;
  const Stamp t = stamp_now();
  char line[kLogLineBytes];
  const size_t n =
      format_log_line(line, sizeof line, t.hour(), t.minute(), t.second(), t.millisecond(), text);
  if (!handed_over(channel, at_once, t.ms, line, n)) write_own(channel, line, n);
}

}  // namespace

void write_log_line(int channel, const char* text) { log_line(channel, text, false); }

void write_log_record(int channel, LogRecord r) {
  if (!logging_to(channel)) return;
  const Stamp t = stamp_now();
  r.stamp(t.hour(), t.minute(), t.second(), t.millisecond());
  if (handed_over(channel, false, r.stamp_ms(), r)) return;
  char line[kLogLineBytes];
  write_own(channel, line, r.format(line, sizeof line));
}

void loader_log(int channel, const char* format, ...) {
  char text[kLogTextBytes];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  text[sizeof text - 1] = 0;
  write_log_line(channel, text);
}

void log_chunk_text(int channel, const char* label, const char* text) {
  write_log_line(channel, chunk_text_line(label, text).c_str());
}

void log_close_all() {
  if (!lock_ready()) return;
  LockGuard<CriticalSection> hold(*log_lock);
  drain_locked(true);
  for (Channel& ch : channels) {
    if (ch.file != INVALID_HANDLE_VALUE) CloseHandle(ch.file);
    ch.file = INVALID_HANDLE_VALUE;
    ch.bytes = 0;
  }
}

namespace {

// "module.dll+0x1234", or the bare address when no module holds it.
void describe_address(DWORD64 pc, char* out, size_t cap) {
  HMODULE mod = nullptr;
  wchar_t path[MAX_PATH];
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(pc), &mod) &&
      mod && GetModuleFileNameW(mod, path, MAX_PATH) > 0) {
    path[MAX_PATH - 1] = 0;
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p; ++p)
      if (*p == L'\\' || *p == L'/') name = p + 1;
    std::snprintf(out, cap, "%S+0x%llx", name,
                  static_cast<unsigned long long>(pc - reinterpret_cast<DWORD64>(mod)));
  } else {
    std::snprintf(out, cap, "%p", reinterpret_cast<void*>(pc));
  }
}

struct Backtrace {
  CONTEXT ctx;
  DWORD64 frames[24];
  unsigned count;
};

// Walks the faulting thread's stack from the fault's own context (the handler's stack would only
// show the dispatcher). Runs under the guard: a broken stack ends the walk, not the process.
void walk_stack(void* p) {
  Backtrace& bt = *static_cast<Backtrace*>(p);
  CONTEXT& c = bt.ctx;
  while (bt.count < 24 && c.Rip) {
    bt.frames[bt.count++] = c.Rip;
    DWORD64 base = 0;
    RUNTIME_FUNCTION* fn = RtlLookupFunctionEntry(c.Rip, &base, nullptr);
    if (fn) {
      void* handler_data = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, c.Rip, fn, &c, &handler_data, &establisher,
                       nullptr);
    } else {
      if (!is_readable(reinterpret_cast<void*>(c.Rsp), 8)) break;
      c.Rip = *reinterpret_cast<DWORD64*>(c.Rsp);
      c.Rsp += 8;
    }
  }
}

}  // namespace

LONG CALLBACK on_access_violation(EXCEPTION_POINTERS* info) {
  if (!info || !info->ExceptionRecord ||
      info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
    return EXCEPTION_CONTINUE_SEARCH;
  // A fault inside the log path or this handler on this thread must not come back here: that
  // recursion would turn a survivable fault into a stack overflow.
  if (inside_log_path()) return EXCEPTION_CONTINUE_SEARCH;
  const LONG n = InterlockedIncrement(&access_violations);
  if (!access_violation_logged(n)) return EXCEPTION_CONTINUE_SEARCH;
  set_inside_log_path(true);
  char where[MAX_PATH + 40];
  char line[MAX_PATH + 80];
  describe_address(reinterpret_cast<DWORD64>(info->ExceptionRecord->ExceptionAddress), where,
                   sizeof where);
  std::snprintf(line, sizeof line, "!! ACCESS VIOLATION #%ld at %s", n, where);
  log_line(kLogLoader, line, true);
  static_assert(sizeof(Backtrace) < 4096, "the backtrace lives on the faulting thread's stack");
  Backtrace bt;
  bt.count = 0;
  if (info->ContextRecord) {
    bt.ctx = *info->ContextRecord;
    ks_guarded_call(walk_stack, &bt, nullptr);
  }
  for (unsigned i = 0; i < bt.count; ++i) {
    describe_address(bt.frames[i], where, sizeof where);
    std::snprintf(line, sizeof line, "     #%02u %s", i, where);
    log_line(kLogLoader, line, true);
  }
  set_inside_log_path(false);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace ks
