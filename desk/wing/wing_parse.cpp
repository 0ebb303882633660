#include "desk/wing/wing_parse.h"

#include <algorithm>
#include <cstring>

namespace ks {

ItemAction classify_node_item(const PendingRequest& p, uint32_t hash, bool hash_known,
                              size_t item_len, size_t reply_fill) {
  if (p.pending && p.multi_part)
    return reply_fill + item_len <= kReplyCapacity ? ItemAction::kAppend : ItemAction::kSkip;
  if (!p.pending || p.block_reply) return ItemAction::kPush;
  if (p.expected_hash != 0) return hash == p.expected_hash ? ItemAction::kReply : ItemAction::kPush;
  return hash_known ? ItemAction::kPush : ItemAction::kReply;
}

uint32_t ReplySlot::arm(bool block_reply, uint32_t expected_hash, bool multi_part, uint64_t node) {
  disarm();
  node_ = multi_part ? node : 0;
  req.pending = true;
  req.block_reply = block_reply;
  req.multi_part = multi_part;
  req.expected_hash = expected_hash;
  armed = true;
  done = false;
  ended = false;
  took_earlier_ = false;
  fill = 0;
  items = 0;
  if (waits_behind() && !behind_) {
    behind_ = true;
    behind_since_ = now;
  }
  return ++seq;
}

void ReplySlot::disarm() {
  if (armed && !ended) {
    OwedAnswer a;
    a.kind = req.multi_part    ? OwedAnswer::Kind::kNode
             : req.block_reply ? OwedAnswer::Kind::kBlock
                               : OwedAnswer::Kind::kValue;
    a.gave_up = !done || took_earlier_;
    a.answered = (done && !took_earlier_) || items > 0;
    a.hash = req.expected_hash;
    a.at = now;
    a.node = node_;
    owe(a);
  }
  armed = false;
  req = PendingRequest{};
  node_ = 0;
}

void ReplySlot::cancel() {
  armed = false;
  req = PendingRequest{};
  node_ = 0;
}

bool ReplySlot::abort() {
  bool was = armed && req.pending;
  req = PendingRequest{};
  node_ = 0;
  armed = false;
  done = false;
  ended = false;
  fill = 0;
  items = 0;
  closes_all = false;  // a new connection may be another desk
  owed_count = 0;
  overflowed_ = false;
  behind_ = false;
  return was;
}

void ReplySlot::owe(OwedAnswer a) {
  if (owed_count == kMaxOwed) {
    // Only a desk that has stopped answering leaves this many open. Forgetting the oldest would
    // let its answer, when it comes, be taken as a later request's: the count is lost.
    overflowed_ = true;
    forget(0, 1);
  }
  owed[owed_count++] = a;
}

void ReplySlot::forget(uint32_t first, uint32_t count) {
  if (first >= owed_count) return;
  if (count > owed_count - first) count = owed_count - first;
  std::memmove(owed + first, owed + first + count, sizeof owed[0] * (owed_count - first - count));
  owed_count -= count;
}

bool ReplySlot::whole_node_owed() const {
  for (uint32_t i = 0; i < owed_count; ++i)
    if (owed[i].kind == OwedAnswer::Kind::kNode) return true;
  return false;
}

uint32_t ReplySlot::first_open() const {
  uint32_t i = 0;
  while (i < owed_count && owed[i].closed) ++i;
  return i;
}

void ReplySlot::settle(uint32_t hash, bool keep_blocks) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < owed_count; ++i) {
    OwedAnswer o = owed[i];
    bool late_value = o.kind == OwedAnswer::Kind::kValue && o.gave_up && !o.answered &&
                      o.hash != 0 && (hash == 0 || o.hash == hash);
    bool late_block = keep_blocks && o.kind == OwedAnswer::Kind::kBlock && o.gave_up && !o.answered;
    if (o.kind != OwedAnswer::Kind::kNode && !late_value && !late_block) continue;
    if (o.kind != OwedAnswer::Kind::kNode) o.closed = true;
    owed[kept++] = o;
  }
  owed_count = kept;
  // Closed answers first, so the marks still owed are counted in order.
  std::stable_partition(owed, owed + owed_count, [](const OwedAnswer& o) { return o.closed; });
}

void ReplySlot::learn_closes_all() {
  closes_all = true;
  // Every answer is closed by a mark: what was given up on without one is owed it after all,
  // and what was closed here came before an answer that began.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < owed_count; ++i)
    if (!owed[i].closed) owed[kept++] = owed[i];
  owed_count = kept;
}

int ReplySlot::item_owner() const {
  if (owed_count == 0) return -1;
  if (closes_all) return 0;  // in order: the oldest owed answer is the one arriving
  // A value answer may never be closed here; a whole-node answer always is.
  for (uint32_t i = 0; i < owed_count; ++i)
    if (owed[i].kind == OwedAnswer::Kind::kNode) return int(i);
  return -1;
}

int ReplySlot::block_owner() const {
  if (owed_count == 0) return -1;
  if (closes_all) return 0;
  for (uint32_t i = 0; i < owed_count; ++i) {
    const OwedAnswer& a = owed[i];
    if (a.kind == OwedAnswer::Kind::kNode) return int(i);
    if (a.kind == OwedAnswer::Kind::kBlock && a.gave_up && !a.answered) return int(i);
  }
  return -1;
}

bool ReplySlot::waits_behind() const { return closes_all ? owed_count > 0 : block_owner() >= 0; }

bool ReplySlot::lost(uint32_t max_age_ms) {
  if (overflowed_) return true;
  if (closes_all) return behind_ && waits_behind() && now - behind_since_ > max_age_ms;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < owed_count; ++i) {
    const OwedAnswer& o = owed[i];
    if (now - o.at <= max_age_ms) {
      owed[kept++] = o;
    } else if (o.kind == OwedAnswer::Kind::kNode ||
               (o.kind == OwedAnswer::Kind::kBlock && o.gave_up && !o.answered)) {
      return true;
    }
  }
  owed_count = kept;
  return false;
}

bool ReplySlot::late_for_node(OwedAnswer& o, uint32_t hash, uint64_t item_node) {
  // An unlearned item may be the answer's own; a push of it would be dropped anyway.
  if (item_node == 0 || o.node == 0) return true;
  if (item_node != o.node) return false;  // another node's change
  for (uint32_t i = 0; i < o.seen_count; ++i)
    if (o.seen[i] == hash) return false;  // the answer's item came: this one is newer
  if (o.seen_count < kOwedSeen) o.seen[o.seen_count++] = hash;
  return true;
}

ItemAction ReplySlot::take_node_item(const uint8_t* item, size_t len, bool hash_known,
                                     uint64_t item_node) {
  uint32_t hash = read_be32(item + 1);
  int owner = item_owner();
  if (owner >= 0) {
    OwedAnswer& o = owed[owner];
    // A guarded read takes its own node's value from whichever answer carries it. When that is
    // the answer an earlier read of the node gave up on, the read's own answer is the late one.
    bool own = armed && req.pending && !req.multi_part && !req.block_reply &&
               req.expected_hash != 0 && req.expected_hash == hash;
    bool late_value = o.kind == OwedAnswer::Kind::kValue && o.gave_up && !o.answered &&
                      (o.hash != 0 ? o.hash == hash : !hash_known);
    if (own) {
      if (late_value) {
        o.answered = true;
        took_earlier_ = true;
      }
    } else if (late_value ||
               (o.kind == OwedAnswer::Kind::kNode && late_for_node(o, hash, item_node))) {
      o.answered = true;
      return ItemAction::kLate;
    } else {
      return ItemAction::kPush;
    }
  }
  ItemAction a = armed ? classify_node_item(req, hash, hash_known, len, fill) : ItemAction::kPush;
  // Another learned node's value among the items of a whole-node answer: a push, in its place in
  // the stream (a later push of the same node must never be overtaken by it).
  if ((a == ItemAction::kAppend || a == ItemAction::kSkip) && node_ != 0 && item_node != 0 &&
      item_node != node_)
    a = ItemAction::kPush;
  switch (a) {
    case ItemAction::kAppend:
      std::memcpy(buf + fill, item, len);
      fill += uint32_t(len);
      [[fallthrough]];
    case ItemAction::kSkip:
      if (items++ == 0 && !closes_all) settle(0, true);
      break;
    case ItemAction::kReply: {
      size_t take = len < kReplyCapacity ? len : kReplyCapacity;
      std::memcpy(buf, item, take);
      fill = uint32_t(take);
      req.pending = false;
      done = true;
      if (owner < 0) behind_ = false;  // an answer in its place: the marks are all counted
      // A guarded reply is this node's: a given-up read of the same node may still be answered
      // (this may have been its answer), any other earlier answer came before it.
      if (!closes_all) settle(req.expected_hash, req.expected_hash == 0);
      break;
    }
    case ItemAction::kPush:
      if (!closes_all) {
        // Where value answers may end without a mark, a late one is told by its hash.
        for (uint32_t i = 0; i < owed_count; ++i) {
          OwedAnswer& o = owed[i];
          if (o.kind == OwedAnswer::Kind::kValue && o.gave_up && !o.answered && o.hash != 0 &&
              o.hash == hash) {
            o.answered = true;
            return ItemAction::kLate;
          }
        }
      }
      break;
    default: break;
  }
  return a;
}

bool ReplySlot::take_block(const uint8_t* block, size_t len) {
  int owner = block_owner();
  if (owner >= 0) {
    // An earlier answer comes first: this block is a given-up definition's, or out of place.
    OwedAnswer& o = owed[owner];
    if (o.kind == OwedAnswer::Kind::kBlock) o.answered = true;
    return false;
  }
  if (!armed || !req.pending || !req.block_reply) return false;
  size_t take = len < kReplyCapacity ? len : kReplyCapacity;
  std::memcpy(buf, block, take);
  fill = uint32_t(take);
  req.pending = false;
  done = true;
  behind_ = false;
  if (!closes_all) settle(0, false);
  return true;
}

bool ReplySlot::take_end_mark() {
  uint32_t first = first_open();
  if (first < owed_count) {
    bool multi_open = armed && req.multi_part && !ended;
    if (closes_all || owed[first].kind == OwedAnswer::Kind::kNode) {
      forget(first, 1);
    } else if (!whole_node_owed() && !multi_open) {
      // No whole-node answer is open: a value or definition answer was closed.
      learn_closes_all();
      forget(0, 1);
    } else {
      // An earlier value answer's mark, or a whole-node answer's. Once a given-up whole-node
      // answer has sent items, the value answers before it were never closed.
      uint32_t upto = first + 1;
      for (uint32_t i = first; i < owed_count; ++i) {
        if (owed[i].kind == OwedAnswer::Kind::kNode) {
          if (owed[i].answered) upto = i + 1;
          break;
        }
      }
      forget(first, upto - first);
    }
    return false;
  }
  if (!armed || ended) return false;  // a stray mark
  ended = true;
  behind_ = false;
  if (!req.multi_part && !closes_all) learn_closes_all();  // a value or definition answer closed
  if (!req.pending) return false;
  req.pending = false;
  // A whole-node answer is complete; a value or definition read got no answer at all.
  if (req.multi_part) done = true;
  return true;
}

void RxStream::reset() {
  fill_ = 0;
  discard_ = 0;
  unescape_.reset();
}

size_t RxStream::parse(uint8_t* buf, size_t len, RxSink& sink) {
  size_t i = 0;
  while (i < len) {
    const uint8_t* p = buf + i;
    size_t avail = len - i;
    uint8_t b = p[0];
    if (b == kNodeItem) {
      if (avail < 5) break;
      size_t item = 0;
      // A node item's value is a value token; a nested item header there is as meaningless as
      // an unknown token (and would let a chain of headers swallow the replies behind it).
      TokenScan s =
          (avail > 5 && p[5] == kNodeItem) ? TokenScan::kUnknown : token_length(p, avail, &item);
      if (s == TokenScan::kUnknown) {
        // Waiting for more bytes cannot help: skip the header and carry on with what follows.
        sink.on_rx_error(RxError::kUnknownToken, 5);
        i += 5;
        continue;
      }
      if (s == TokenScan::kNeedMore) {
        if (item > kRxMaxItem) {
          discard_ = item - avail;
          sink.on_rx_error(RxError::kOversize, item);
          return len;
        }
        break;
      }
      if (item > kRxMaxItem) {
        sink.on_rx_error(RxError::kOversize, item);
        i += item;
        continue;
      }
      sink.on_node_item(p, item);
      i += item;
    } else if (b == kBlock) {
      // Short form DF <u16 length> or long form DF 00 00 <u32 length>: either way the block is
      // taken or skipped whole, its payload never read as tokens.
      size_t header = 0, item = 0;
      if (!block_header(p, avail, &header, &item)) break;
      if (item == header) {
        sink.on_rx_error(RxError::kEmptyBlock, item);
        i += item;
        continue;
      }
      if (item > kRxMaxItem) {
        if (item > avail) {
          discard_ = item - avail;
          sink.on_rx_error(RxError::kOversize, item);
          return len;
        }
        sink.on_rx_error(RxError::kOversize, item);
        i += item;
        continue;
      }
      if (item > avail) break;
      sink.on_block(p, item);
      i += item;
    } else if (b == kEndOfReply) {
      sink.on_end_mark();
      ++i;
    } else {
      ++i;  // stray byte between items
    }
  }
  return i;
}

void RxStream::feed(const uint8_t* raw, size_t n, RxSink& sink) {
  while (n > 0) {
    size_t used = 0;
    fill_ += unescape_.run(raw, n, buf_ + fill_, sizeof buf_ - 1 - fill_, &used);
    raw += used;
    n -= used;
    if (discard_ > 0) {
      size_t drop = discard_ < fill_ ? discard_ : fill_;
      std::memmove(buf_, buf_ + drop, fill_ - drop);
      fill_ -= drop;
      discard_ -= drop;
    }
    size_t done = parse(buf_, fill_, sink);
    std::memmove(buf_, buf_ + done, fill_ - done);
    fill_ -= done;
    if (fill_ >= kRxResyncAt || (used == 0 && n > 0)) {
      sink.on_rx_error(RxError::kResync, fill_);
      fill_ = 0;
    }
  }
}

}  // namespace ks
