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
constexpr size_t kNodeNameMax = 16;

// What the desk may still send for a request asked before the one armed, in the order asked.
struct OwedAnswer {
  enum class Kind : uint8_t {
    kMark,   // an answered value or definition read's end mark (a desk may end them with one)
    kValue,  // a value read given up on
    kBlock,  // a definition read given up on
    kNode,   // a whole-node read given up on
    kFence,  // the definition read sent after a give-up
  };
  Kind kind = Kind::kMark;
  bool answered = false;  // kValue: its value came
  uint32_t hash = 0;      // kValue: the hash the read expected (0: none)
  uint64_t node = 0;      // kNode: the node read (0: not known)
  char name[kNodeNameMax + 1] = {};  // kBlock, kFence: the node name the definition asks about
  uint32_t seen_count = 0;
  uint32_t seen[kOwedSeen] = {};  // kNode: hashes of its items that came
};
constexpr uint32_t kMaxOwed = 64;

enum class BlockAction { kReply, kFence, kLate, kStray };

// The reply being collected, and what earlier requests may still bring. Callers serialise every
// call (the link holds its pending lock). `seq` grows with every arm, so a waiter can tell its own
// reply from an older one.
//
// The desk answers in the order it was asked; it pushes a change whenever it likes, but only ever
// as a node value, never as a block; it may never answer a request at all. A request that gives up
// is therefore followed at once by a fence: a definition read of a node whose name no definition
// still owed asks for. The fence's block is the only block of that name that can come before the
// answers of what was asked after it, so it tells beyond doubt that everything asked before it
// has been answered or never will be.
//
//   received, while something     | given up on and not yet fenced off | otherwise
//   ------------------------------+------------------------------------+---------------------------
//   the fence's block             | settles all asked before the fence | -
//   any other block               | late                               | the armed definition's
//   a value a given-up read could | late (once per read; a whole-node  | -
//   have answered with            | read's: once per hash of its node) |
//   any other value               | a push                             | the armed read's when it
//                                 |                                    | fits it, else a push
//   an end mark                   | an earlier answer's                | an answered request's, in
//                                 |                                    | order, else the armed one's
//
// So a given-up answer is waited for until the fence after it is answered, and no longer: only
// while that fence is out is a value late, and then only as the answer of a read asked before the
// first fence still out; the armed request takes nothing before the fences sent ahead of it are
// answered; and no push is held back longer than the desk takes to answer what was asked after
// the give-up.
//
// End marks: a whole-node answer always ends with one; a desk may also end every value and
// definition answer with one (closes_all, learned from the first such mark). Where it does, the
// marks are counted in order, and until the marks of the answers before it came, the armed
// request takes only a guarded read's own value; where it does not (or until that is known), a
// later answer's first item or block shows that no mark is coming. A mark the desk leaves out
// costs the next read that waits for one; the fence after that read sets the count right.
struct ReplySlot {
  PendingRequest req;
  uint32_t seq = 0;
  bool armed = false;  // a request is armed: waiting, or answered and not yet disarmed
  bool done = false;   // complete reply held; only this counts as success
  bool ended = false;  // the armed request's own end mark came
  uint8_t buf[kReplyCapacity];
  uint32_t fill = 0;
  uint32_t items = 0;        // items of the multi-part reply taken, kept or skipped
  bool closes_all = false;   // this desk ends every answer with an end mark
  OwedAnswer owed[kMaxOwed];  // oldest first
  uint32_t owed_count = 0;

  // Room for one more request and the fence that may follow it.
  bool has_room() const { return owed_count + 2 <= kMaxOwed; }
  // Disarms a request still armed first. `name`: a definition read's node name.
  uint32_t arm(bool block_reply, uint32_t expected_hash, bool multi_part, uint64_t node = 0,
               const char* name = nullptr);
  // The armed request stops waiting. Unanswered, it is given up on: a fence is due.
  void disarm();
  // The armed request never went out: nothing is owed for it.
  void cancel();
  // The link dropped: a half-collected reply and everything owed are thrown away. True when a
  // request was waiting.
  bool abort();

  // A fence is due: a request was given up on since the last fence went out.
  bool fence_due() const { return fence_due_; }
  // The first of the candidate names that no definition owed asks for (null: none is free).
  const char* fence_name(const char* const* candidates, size_t count) const;
  // A fence for the node `name` is about to go out; fence_unsent() takes it back if it did not.
  void fence_sending(const char* name);
  void fence_unsent();
  // Nothing given up on waits for its fence.
  bool settled() const;

  ItemAction take_node_item(const uint8_t* item, size_t len, bool hash_known,
                            uint64_t item_node = 0);
  // `name`: the node name the block's definition gives (empty when it gives none).
  BlockAction take_block(const uint8_t* block, size_t len, const char* name);
  // True: the armed request's own end mark, which completes a multi-part reply and fails a value
  // or definition read that got no answer. Any other mark is an earlier answer's.
  bool take_end_mark();

private:
  void owe(const OwedAnswer& a);
  void forget(uint32_t first, uint32_t count);
  uint32_t first_fence() const;  // index of the first fence out, owed_count when none
  // The armed request's answer has begun: where marks may not come, the pending ones never will.
  void answer_began();
  // Is this item of the given-up whole-node answer `o` (late), rather than a push?
  static bool late_for_node(OwedAnswer& o, uint32_t hash, uint64_t item_node);
  uint64_t node_ = 0;                  // the armed whole-node request's node
  char name_[kNodeNameMax + 1] = {};  // the armed definition read's node name
  bool fence_due_ = false;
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
