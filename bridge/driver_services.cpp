/*
 * Routes a desk driver's log lines, stuck-thread reports and state queries to whichever
 * DriverServices record was last installed, held in one atomic pointer. Each call loads it with
 * acquire ordering to pair with the installer's release store, and a missing record or slot means
 * no effect or false.
 */
#include "bridge/driver_services.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace ks {

namespace {

std::atomic<const DriverServices*> g_services{nullptr};

void emit(int level, const char* format, va_list args) {
  const DriverServices* s = g_services.load(std::memory_order_acquire);
  if (!s || !s->log) return;
  char line[1024];
  // vsnprintf stops within the 1024 bytes and ends the text there, so an overlong line arrives
  // cut.
  std::vsnprintf(line, sizeof line, format, args);
  s->log(level, line);
}

}  // namespace

void set_driver_services(const DriverServices* services) {
  g_services.store(services, std::memory_order_release);
}

void driver_log_info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(1, format, args);
  va_end(args);
}

void driver_log_detail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(2, format, args);
  va_end(args);
}

void driver_thread_stuck() {
  const DriverServices* s = g_services.load(std::memory_order_acquire);
  if (s && s->thread_stuck) s->thread_stuck();
}

bool driver_stopping() {
  const DriverServices* s = g_services.load(std::memory_order_acquire);
  return s && s->stopping && s->stopping();
}

bool driver_lv1_call() {
  const DriverServices* s = g_services.load(std::memory_order_acquire);
  return s && s->lv1_call && s->lv1_call();
}

}  // namespace ks
