// The benchmarks' pairing of LV1's gain writes with what the desk received, by value: each write
// of a run carries a value no other write to its channel carries, and a channel's values rise
// with every write. A write the desk never got shows as such (folded into a later one, or lost)
// instead of shifting every later pair, and a write that had to wait is measured until its value,
// or a later one of its channel, was at the desk.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace ks::bench {

struct Write {
  int channel;
  double db;
  double at_ms;  // the call
};

struct Receipt {
  int channel;
  double db;
  double at_ms;  // the desk had it
  bool late;     // the stamp came late (the observer was not waiting): not a latency sample
};

struct Pairing {
  // Per write: when its own value was at the desk (-1: never), and when its value or a later
  // one of its channel was (-1: never); whether either stamp came late.
  std::vector<double> own_ms, reached_ms;
  std::vector<bool> own_late, reached_late;
  int folded = 0;    // never at the desk, a later value of its channel was
  int lost = 0;      // neither it nor a later value of its channel reached the desk
  int repeated = 0;  // receipts of a value the desk had already received
  int unpaired = 0;  // receipts of a value no write carried
};

// `tolerance` below half the smallest step between two values of a channel.
inline Pairing pair_by_value(const std::vector<Write>& writes, const std::vector<Receipt>& got,
                             double tolerance) {
  Pairing p;
  const size_t n = writes.size();
  p.own_ms.assign(n, -1);
  p.reached_ms.assign(n, -1);
  p.own_late.assign(n, false);
  p.reached_late.assign(n, false);
  for (const Receipt& r : got) {
    size_t match = n;
    for (size_t i = 0; i < n && match == n; ++i)
      if (writes[i].channel == r.channel && std::fabs(writes[i].db - r.db) < tolerance) match = i;
    if (match == n) {
      ++p.unpaired;
    } else if (p.own_ms[match] >= 0) {
      ++p.repeated;
    } else {
      p.own_ms[match] = r.at_ms;
      p.own_late[match] = r.late;
    }
  }
  // From the last write back: the first moment anything from here on of the same channel was
  // at the desk.
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return writes[a].channel < writes[b].channel; });
  for (size_t k = n; k-- > 0;) {
    const size_t i = order[k];
    double best = p.own_ms[i];
    bool late = p.own_late[i];
    if (k + 1 < n && writes[order[k + 1]].channel == writes[i].channel) {
      const size_t next = order[k + 1];
      if (p.reached_ms[next] >= 0 && (best < 0 || p.reached_ms[next] < best)) {
        best = p.reached_ms[next];
        late = p.reached_late[next];
      }
    }
    p.reached_ms[i] = best;
    p.reached_late[i] = late;
    if (p.own_ms[i] < 0) ++(best >= 0 ? p.folded : p.lost);
  }
  return p;
}

}  // namespace ks::bench
