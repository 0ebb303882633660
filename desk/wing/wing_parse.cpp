#include "desk/wing/wing_parse.h"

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

namespace {

void copy_name(char (&out)[kNodeNameMax + 1], const char* name) {
  size_t n = name ? strnlen(name, kNodeNameMax) : 0;
  if (n) std::memcpy(out, name, n);
  out[n] = 0;
}

}  // namespace

uint32_t ReplySlot::arm(bool block_reply, uint32_t expected_hash, bool multi_part, uint64_t node,
                        const char* name) {
  disarm();
  node_ = multi_part ? node : 0;
  copy_name(name_, block_reply ? name : nullptr);
  req.pending = true;
  req.block_reply = block_reply;
  req.multi_part = multi_part;
  req.expected_hash = expected_hash;
  armed = true;
  done = false;
  ended = false;
  fill = 0;
  items = 0;
  return ++seq;
}

void ReplySlot::disarm() {
  if (armed && !ended) {
    OwedAnswer a;
    if (done) {
      a.kind = OwedAnswer::Kind::kMark;  // answered; its end mark may still come
    } else {
      a.kind = req.multi_part    ? OwedAnswer::Kind::kNode
               : req.block_reply ? OwedAnswer::Kind::kBlock
                                 : OwedAnswer::Kind::kValue;
      a.hash = req.expected_hash;
      a.node = node_;
      std::memcpy(a.name, name_, sizeof a.name);
      fence_due_ = true;
    }
    owe(a);
  }
  armed = false;
  req = PendingRequest{};
  node_ = 0;
  name_[0] = 0;
}

void ReplySlot::cancel() {
  armed = false;
  req = PendingRequest{};
  node_ = 0;
  name_[0] = 0;
}

bool ReplySlot::abort() {
  bool was = armed && req.pending;
  cancel();
  done = false;
  ended = false;
  fill = 0;
  items = 0;
  closes_all = false;  // a new connection may be another desk
  owed_count = 0;
  fence_due_ = false;
  return was;
}

void ReplySlot::owe(const OwedAnswer& a) {
  // Callers ask has_room() before each arm, so this holds what one request and its fence add.
  if (owed_count < kMaxOwed) owed[owed_count++] = a;
}

void ReplySlot::forget(uint32_t first, uint32_t count) {
  if (first >= owed_count) return;
  if (count > owed_count - first) count = owed_count - first;
  std::memmove(owed + first, owed + first + count, sizeof owed[0] * (owed_count - first - count));
  owed_count -= count;
}

uint32_t ReplySlot::first_fence() const {
  uint32_t i = 0;
  while (i < owed_count && owed[i].kind != OwedAnswer::Kind::kFence) ++i;
  return i;
}

bool ReplySlot::settled() const {
  for (uint32_t i = 0; i < owed_count; ++i)
    if (owed[i].kind != OwedAnswer::Kind::kMark) return false;
  return true;
}

const char* ReplySlot::fence_name(const char* const* candidates, size_t count) const {
  for (size_t c = 0; c < count; ++c) {
    bool taken = false;
    for (uint32_t i = 0; i < owed_count && !taken; ++i)
      taken = (owed[i].kind == OwedAnswer::Kind::kBlock ||
               owed[i].kind == OwedAnswer::Kind::kFence) &&
              std::strcmp(owed[i].name, candidates[c]) == 0;
    if (!taken) return candidates[c];
  }
  return nullptr;
}

void ReplySlot::fence_sending(const char* name) {
  OwedAnswer f;
  f.kind = OwedAnswer::Kind::kFence;
  copy_name(f.name, name);
  owe(f);
  fence_due_ = false;
}

void ReplySlot::fence_unsent() {
  if (owed_count > 0 && owed[owed_count - 1].kind == OwedAnswer::Kind::kFence) {
    --owed_count;
    fence_due_ = true;
  }
}

void ReplySlot::answer_began() {
  if (closes_all) return;  // every answer's mark comes, in order
  uint32_t kept = 0;
  for (uint32_t i = 0; i < owed_count; ++i)
    if (owed[i].kind != OwedAnswer::Kind::kMark) owed[kept++] = owed[i];
  owed_count = kept;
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
  // Only what was asked before the first fence out can be arriving now.
  const uint32_t end = first_fence();
  for (uint32_t i = 0; i < end; ++i) {
    OwedAnswer& o = owed[i];
    bool late = false;
    if (o.kind == OwedAnswer::Kind::kValue && !o.answered &&
        (o.hash != 0 ? o.hash == hash : !hash_known)) {
      o.answered = true;  // a second such value is a change the desk made
      late = true;
    } else if (o.kind == OwedAnswer::Kind::kNode) {
      late = late_for_node(o, hash, item_node);
    }
    if (late) return ItemAction::kLate;
  }
  // The armed request's answer comes after the fences' answers, and on a desk that ends every
  // answer, after the marks of the answers before it; only a guarded read's own value is told by
  // its hash alone.
  if (!armed || !settled()) return ItemAction::kPush;
  const bool own_value = !req.multi_part && !req.block_reply && req.expected_hash != 0 &&
                         req.expected_hash == hash;
  if (closes_all && owed_count > 0 && !own_value) return ItemAction::kPush;
  ItemAction a = classify_node_item(req, hash, hash_known, len, fill);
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
      if (items++ == 0) answer_began();
      break;
    case ItemAction::kReply: {
      size_t take = len < kReplyCapacity ? len : kReplyCapacity;
      std::memcpy(buf, item, take);
      fill = uint32_t(take);
      req.pending = false;
      done = true;
      answer_began();
      break;
    }
    default: break;
  }
  return a;
}

BlockAction ReplySlot::take_block(const uint8_t* block, size_t len, const char* name) {
  if (name && *name) {
    for (uint32_t i = 0; i < owed_count; ++i) {
      if (owed[i].kind != OwedAnswer::Kind::kFence || std::strcmp(owed[i].name, name) != 0)
        continue;
      // Everything asked before the fence has come or never will. Its own mark may follow.
      forget(0, i + 1);
      OwedAnswer mark;
      std::memmove(owed + 1, owed, sizeof owed[0] * owed_count);
      owed[0] = mark;
      ++owed_count;
      return BlockAction::kFence;
    }
  }
  // A definition given up on (or a block out of place): never the armed request's.
  if (!settled()) return BlockAction::kLate;
  if (!armed || !req.pending || !req.block_reply || (closes_all && owed_count > 0))
    return BlockAction::kStray;
  size_t take = len < kReplyCapacity ? len : kReplyCapacity;
  std::memcpy(buf, block, take);
  fill = uint32_t(take);
  req.pending = false;
  done = true;
  answer_began();
  return BlockAction::kReply;
}

bool ReplySlot::take_end_mark() {
  // Before the fences are answered, a mark is of something asked before them.
  if (!settled()) return false;
  if (owed_count > 0) {
    // An answered value or definition read's (or a fence's): the desk ends every answer.
    forget(0, 1);
    closes_all = true;
    return false;
  }
  if (!armed || ended) return false;  // a stray mark
  ended = true;
  if (!req.multi_part) closes_all = true;  // a value or definition answer closed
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
