// LV1's calls into the module (its gain and 48 V moves) run on LV1's threads, which must never
// wait. While one runs, a write goes out at once or not at all: the desk driver only tries its
// socket, and the value writer keeps what did not go out for the deferred writer thread, which
// may wait for the socket.
#pragma once

namespace ks {

// Marks the calling thread as being in a call from LV1 for the guard's life (nests).
class Lv1Call {
public:
  Lv1Call();
  ~Lv1Call();
  Lv1Call(const Lv1Call&) = delete;
  Lv1Call& operator=(const Lv1Call&) = delete;

private:
  bool was_;
};

// The calling thread is in a call from LV1.
bool in_lv1_call();

}  // namespace ks
