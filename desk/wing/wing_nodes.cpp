/*
 * Keeps a table that turns each 32-bit node hash learned from a desk reply back into the bank,
 * index and leaf it was read under, and a 64-bit key per bank and index. node_hash_learn adds
 * under a single lock, while find and lookup scan without it. This relies on learn writing an
 * entry in full before the release store of the count that includes it. node_key_of takes a pushed
 * hash to its node's key, so hashes of the same node compare equal.
 */
#include "desk/wing/wing_nodes.h"

#include <cstring>

#include "bridge/driver_services.h"
#include "bridge/text.h"
#include "os/lock.h"
#include "os/static_object.h"

namespace ks {

namespace {

CriticalSection& node_table_lock() {
  static StaticObject<CriticalSection> lock;
  return *lock;
}

}  // namespace

// FNV-1a over the bank upper-cased, so case is ignored, then a 0 separator, then the index low
// byte first.
uint64_t node_key(const char* bank, uint32_t index) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  for (const char* p = bank ? bank : ""; *p; ++p)
    mix(uint8_t(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p));
  mix(0);
  for (int i = 0; i < 4; ++i) mix(uint8_t(index >> (8 * i)));
  // Setting the low bit keeps every key nonzero, leaving 0 free to mean "not learned" in
  // node_key_of.
  return h | 1;
}

uint64_t node_key_of(uint32_t hash) {
  const NodeHashEntry* e = node_table().find(hash);
  return e ? node_key(e->bank, e->index) : 0;
}

LearnResult NodeHashTable::learn(uint32_t hash, const char* bank, uint32_t index,
                                 const char* leaf) {
  // Hash 0 is kept for lookup's not-found answer.
  if (hash == 0) return LearnResult::kIgnored;
  if (find(hash)) return LearnResult::kKnown;
  uint32_t n = count_.load(std::memory_order_relaxed);
  if (n >= kNodeHashCapacity) {
    // full_reported_ lets only the first refused add return kFirstFull, so the log line is written
    // once.
    if (full_reported_) return LearnResult::kFull;
    full_reported_ = true;
    return LearnResult::kFirstFull;
  }
  NodeHashEntry& e = entries_[n];
  e.hash = hash;
  copy_text(e.bank, sizeof e.bank, bank);
  e.index = index;
  copy_text(e.leaf, sizeof e.leaf, leaf);
  // Release store pairs with the acquire in size, so a reader that sees the new count sees the
  // whole entry.
  count_.store(n + 1, std::memory_order_release);
  return LearnResult::kAdded;
}

const NodeHashEntry* NodeHashTable::find(uint32_t hash) const {
  uint32_t n = size();
  for (uint32_t i = 0; i < n; ++i)
    if (entries_[i].hash == hash) return &entries_[i];
  return nullptr;
}

uint32_t NodeHashTable::lookup(const char* bank, uint32_t index, const char* leaf) const {
  if (!bank || !leaf) return 0;
  char b[8], l[8];
  // Copied into 8-byte buffers so the comparison sees the same truncation that learn stored.
  copy_text(b, sizeof b, bank);
  copy_text(l, sizeof l, leaf);
  uint32_t n = size();
  for (uint32_t i = 0; i < n; ++i) {
    const NodeHashEntry& e = entries_[i];
    if (e.index == index && iequals(e.bank, b) && iequals(e.leaf, l)) return e.hash;
  }
  return 0;
}

NodeHashTable& node_table() {
  static StaticObject<NodeHashTable> table;
  return *table;
}

void node_hash_learn(uint32_t hash, const char* bank, uint32_t index, const char* leaf) {
  LearnResult r;
  {
    LockGuard<CriticalSection> g(node_table_lock());
    r = node_table().learn(hash, bank, index, leaf);
  }
  if (r == LearnResult::kFirstFull)
    driver_log_info(
        "[bin] node-hash table is FULL (%ld) - %s %d/%s and every new leaf after it will "
        "be read UNGUARDED. Reads can be mis-attributed; restart LV1 to clear it.",
        long(kNodeHashCapacity), bank && *bank ? bank : "?", int(index),
        leaf && *leaf ? leaf : "?");
}

}  // namespace ks
