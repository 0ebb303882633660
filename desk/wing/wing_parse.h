// Receive side of the WING control link as pure code: the stream of received bytes is
// un-escaped into a buffer, cut into items (node values, blocks, end marks), and each node item
// is either the reply to the one request in flight or a value the desk pushed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "desk/wing/wing_codec.h"

namespace ks {

constexpr size_t kRxBufferSize = 8192;
constexpr size_t kRxReceiveChunk = 2048;
// More unparsed bytes than this can only be garbage: the buffer is dropped.
constexpr size_t kRxResyncAt = 6145;
// Longest item waited for. A longer one cannot complete inside the buffer, so it is discarded
// as it arrives rather than ever parsing its payload as tokens.
constexpr size_t kRxMaxItem = kRxResyncAt - 1;
constexpr size_t kReplyCapacity = 320;

// The request in flight as the parser sees it.
struct PendingRequest {
  bool pending = false;
  bool block_reply = false;    // the reply is a block (a node definition)
  bool multi_part = false;     // every node item up to an end mark
  uint32_t expected_hash = 0;  // 0: none learned yet
};

enum class ItemAction { kPush, kReply, kAppend, kSkip, kLate };

// Reply-or-push decision for one complete node item.
ItemAction classify_node_item(const PendingRequest& p, uint32_t hash, bool hash_known,
                              size_t item_len, size_t reply_fill);

// Hashes of a whole-node answer's items, kept to tell the node's later pushes from its answer.
constexpr uint32_t kOwedSeen = 32;

// A request sent before the one armed whose end mark has not come yet, so part of its answer
// may still be on the way (the desk answers in the order it was asked).
struct OwedAnswer {
  enum class Kind : uint8_t { kValue, kBlock, kNode };
  Kind kind = Kind::kValue;
  bool gave_up = false;   // its request stopped waiting before the answer came
  bool answered = false;  // its value, its block or an item of it came
  uint32_t hash = 0;      // a value read's expected hash (0: none)
  uint32_t at = 0;        // the slot's time when it was recorded
  // No end mark is waited for any more (a later answer has begun, so its mark came or never
  // will); kept only to tell its late value or block. Closed answers come first in the list.
  bool closed = false;
  uint64_t node = 0;  // a whole-node answer's node (0: not known)
  uint32_t seen_count = 0;
  uint32_t seen[kOwedSeen];  // hashes of its items that came
};
constexpr uint32_t kMaxOwed = 64;

// The reply being collected. Callers serialise every call (the link holds its pending lock).
// `seq` grows with every arm, so a waiter can tell its own reply from an older one.
//
// The desk answers in the order it was asked, and a whole-node answer always ends with an end
// mark. The console also closes every value and definition answer with one (the mark may come
// only after the next request went out); once a mark arrives that no whole-node answer can own,
// the slot knows this desk does and counts marks exactly: while an earlier answer is owed, no
// item or block is the armed request's, and a request completes only on its own mark. Before
// that (or on a desk that closes only whole-node answers) the marks of value and definition
// answers may or may not come, and only the owed whole-node answers and given-up definitions are
// waited behind. An item that belongs to an answer given up on comes out as kLate, never as the
// armed request's and never as a push.
//
// Items carry the key of the node their hash was learned for (0: not learned). A whole-node
// request names its node: an item of another learned node that comes before its end mark is a
// push, handed on in the order it came. While a whole-node answer given up on is owed, only its
// own node's items are late, and of those only the first of each hash: a second one is a change
// the desk made after it answered.
struct ReplySlot {
  PendingRequest req;
  uint32_t seq = 0;
  bool armed = false;  // a request is armed: waiting, or answered and not yet disarmed
  bool done = false;   // complete reply held; only this counts as success
  bool ended = false;  // the armed request's own end mark came
  uint8_t buf[kReplyCapacity];
  uint32_t fill = 0;
  uint32_t items = 0;         // items of the multi-part reply taken, kept or skipped
  bool closes_all = false;    // this desk ends every answer with an end mark
  uint32_t now = 0;           // the caller's clock (ms), for the ages of owed answers
  OwedAnswer owed[kMaxOwed];  // oldest first
  uint32_t owed_count = 0;

  // Disarms a request still armed first.
  uint32_t arm(bool block_reply, uint32_t expected_hash, bool multi_part, uint64_t node = 0);
  // The armed request stops waiting; without its end mark it is owed one from now on.
  void disarm();
  // The armed request never went out: nothing is owed for it.
  void cancel();
  // The link dropped: a half-collected reply and every owed answer are thrown away. True when a
  // request was waiting.
  bool abort();
  // Each returns the action taken; kReply (and an end mark) complete the request.
  ItemAction take_node_item(const uint8_t* item, size_t len, bool hash_known,
                            uint64_t item_node = 0);
  bool take_block(const uint8_t* block, size_t len);  // true: became the reply
  // True: the armed request's own end mark, which completes a multi-part reply and fails a value
  // or definition read that got no answer. Any other mark is counted off as an earlier one's.
  bool take_end_mark();
  // The armed request's answer cannot begin before an owed one ends.
  bool waits_behind() const;
  // Called before each arm. True when the stream position is lost: more are owed than the slot
  // can count; where every answer is ended, requests have waited behind owed answers for longer
  // than `max_age_ms` with no answer coming in its own place meanwhile; elsewhere, a whole-node
  // answer or a given-up definition has been owed that long (forgetting it would let its late
  // block or items be taken as a later request's). A value answer kept only to tell its late
  // value by its hash is forgotten after that time.
  bool lost(uint32_t max_age_ms);

private:
  void owe(OwedAnswer a);
  void forget(uint32_t first, uint32_t count);
  int item_owner() const;   // index of the owed answer an item would belong to, or -1
  int block_owner() const;  // the same for a block
  bool whole_node_owed() const;
  uint32_t first_open() const;  // the first owed answer still waiting for its mark
  // Where value answers may end without a mark: a later answer began, so the earlier ones came
  // or never will. Kept (closed) are what still tells a late value of `hash` (any, for 0) or a
  // late block; every whole-node answer stays owed its mark.
  void settle(uint32_t hash, bool keep_blocks);
  void learn_closes_all();
  // Is this item of the owed whole-node answer `o` (late), rather than a push?
  bool late_for_node(OwedAnswer& o, uint32_t hash, uint64_t item_node);
  uint64_t node_ = 0;          // the armed whole-node request's node
  bool overflowed_ = false;    // more owed than counted
  bool took_earlier_ = false;  // the armed read's value came in an earlier read's answer
  // Since `behind_since_` every request was armed behind an owed answer, and none has had its
  // answer in its own place since (taken while nothing was owed before it).
  bool behind_ = false;
  uint32_t behind_since_ = 0;
};

enum class RxError {
  kUnknownToken,  // node item whose value token is unknown (or another header): header skipped
  kEmptyBlock,    // a block without payload (DF 00 00 00 00 00 00) at the top level: skipped
  kOversize,      // item longer than the buffer can hold: discarded
  kResync,        // unparsable pile-up: buffer dropped
};

class RxSink {
public:
  virtual void on_node_item(const uint8_t* item, size_t len) = 0;  // D7, hash, value token
  virtual void on_block(const uint8_t* block, size_t len) = 0;     // DF, length, payload
  virtual void on_end_mark() = 0;
  virtual void on_rx_error(RxError e, size_t bytes) = 0;

protected:
  ~RxSink() = default;
};

// Receive buffer and un-escape state, owned by the receive thread.
class RxStream {
public:
  void reset();
  // Takes any number of received bytes; every complete item is handed to the sink in order.
  void feed(const uint8_t* raw, size_t n, RxSink& sink);
  size_t buffered() const { return fill_; }
  size_t discarding() const { return discard_; }

  // One pass of the item walk over `buf` (exposed for tests); returns the bytes consumed.
  size_t parse(uint8_t* buf, size_t len, RxSink& sink);

private:
  uint8_t buf_[kRxBufferSize];
  size_t fill_ = 0;
  size_t discard_ = 0;  // bytes of an oversized item still to drop
  Unescaper unescape_;
};

}  // namespace ks
