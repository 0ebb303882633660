// What Socket does on top of the system calls, the same on every platform.
#include "os/socket.h"

#include "os/clock.h"
#include "os/socket_wait.h"

namespace ks {

// Destroying a Socket closes whatever handle it still holds, so a moved-from Socket must be left
// holding kInvalid.
Socket::~Socket() { close(); }
// The source is left with kInvalid and blocking mode, so only this object owns the handle
// afterwards.
Socket::Socket(Socket&& o) noexcept : s_(o.s_), nonblocking_(o.nonblocking_) {
  o.s_ = kInvalid;
  o.nonblocking_ = false;
}
Socket& Socket::operator=(Socket&& o) noexcept {
  // Without this check a self-move would close the handle and then copy the now-closed value back
  // into s_.
  if (this != &o) {
    close();
    s_ = o.s_;
    nonblocking_ = o.nonblocking_;
    o.s_ = kInvalid;
    o.nonblocking_ = false;
  }
  return *this;
}

bool Socket::connect(Endpoint remote, uint32_t timeout_ms) {
  int error = 0;
  ConnectState st = connect_begin(remote, &error);
  // The whole timeout goes to a single poll; a connect that finished or failed at once skips the
  // wait.
  if (st == ConnectState::kPending) st = connect_poll(timeout_ms, &error);
  // Still pending means the time ran out; the socket is made blocking again here because the poll
  // does that only on connect or fail.
  if (st == ConnectState::kPending) set_nonblocking(false);
  return st == ConnectState::kConnected;
}

bool Socket::wait_readable(uint32_t timeout_ms) const {
  return detail::wait_socket(s_, false, timeout_ms);
}

bool Socket::wait_writable(uint32_t timeout_ms) const {
  return detail::wait_socket(s_, true, timeout_ms);
}

bool Socket::send_all(const void* buf, size_t len, uint32_t timeout_ms, size_t* sent) {
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  if (sent) *sent = 0;
  Tick start = tick_now();
  while (len > 0) {
    // The wait below gets only the time left: with timeout_ms 100 and 30 ms spent, it waits up to
    // 70 ms.
    uint32_t spent = ticks_elapsed(tick_now(), start);
    if (timeout_ms != kInfinite && spent >= timeout_ms) return false;
    if (!detail::wait_socket(s_, true, timeout_ms == kInfinite ? kInfinite : timeout_ms - spent))
      return false;
    int n = send(p, len);
    // Going back round the loop waits for room again, and the deadline check at the top still ends
    // it.
    if (n < 0 && detail::would_block(last_error()))
      continue;  // a non-blocking socket that filled again
    // A zero or a real error ends the send; *sent keeps the bytes that already went out.
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
    done += static_cast<size_t>(n);
    if (sent) *sent = done;
  }
  return true;
}

int select_readable(const Socket* const* sockets, int n, uint32_t timeout_ms) {
  if (!sockets || n < 1) return -1;
  // Sockets past the 64th are never watched, and null entries are passed on as kInvalid.
  if (n > 64) n = 64;
  Socket::Native raw_list[64];
  for (int i = 0; i < n; ++i) raw_list[i] = sockets[i] ? sockets[i]->native() : Socket::kInvalid;
  return select_readable(raw_list, n, timeout_ms);
}

}  // namespace ks
