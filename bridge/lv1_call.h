// LV1's calls into the module (its gain and 48 V moves, a session load) run on LV1's threads,
// which must never wait. While one runs, a write goes out at once or not at all: the desk driver
// only tries its socket, and the value writer keeps what did not go out for the deferred writer
// thread, which may wait for the socket.
#pragma once

namespace ks {

// Whose values a call from LV1 writes: LV1's own moves (LV1 shows them already, so the desk's
// echo of one is no news to it), or values the module chose on LV1's thread (a session load's
// stored preamp values, which LV1 learns from the desk's echo).
enum class Lv1Values : bool { own, module };

// Marks the calling thread as being in a call from LV1 for the guard's life (nests).
class Lv1Call {
public:
  explicit Lv1Call(Lv1Values values = Lv1Values::own);
  ~Lv1Call();
  Lv1Call(const Lv1Call&) = delete;
  Lv1Call& operator=(const Lv1Call&) = delete;

private:
  bool was_;
  bool was_own_;
};

// The calling thread is in a call from LV1.
bool in_lv1_call();
// ... and writes LV1's own values.
bool lv1_writes_own_values();

// A dashboard command's writes run on the watcher's thread and may wait for the socket. Their
// answer says what happened, so nothing of theirs is kept for later: a write goes out now or not
// at all. Marks the calling thread for the guard's life (nests).
class DashboardCall {
public:
  DashboardCall();
  ~DashboardCall();
  DashboardCall(const DashboardCall&) = delete;
  DashboardCall& operator=(const DashboardCall&) = delete;

private:
  bool was_;
};

// The calling thread serves a dashboard command.
bool in_dashboard_call();

}  // namespace ks
