// The receive walk: reply-or-push decisions, replies split across receives, and hostile streams
// that must neither stall the parser nor turn payload bytes into pushed values.
#include "desk/wing/wing_parse.h"

#include "desk/wing/wing_desk_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace ks {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes item(uint32_t hash, Bytes value) {
  Bytes b(5 + value.size());
  b[0] = 0xD7;
  for (int i = 0; i < 4; ++i) b[1 + i] = uint8_t(hash >> (24 - 8 * i));
  std::copy(value.begin(), value.end(), b.begin() + 5);
  return b;
}
Bytes f32(float x) {
  uint32_t v;
  std::memcpy(&v, &x, 4);
  return {0xD5, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
Bytes escape(const Bytes& data) {
  Bytes out;
  for (uint8_t b : data) {
    out.push_back(b);
    if (b == 0xDF) out.push_back(0xDE);
  }
  return out;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A node's definition block as the desk lays one out (parent id, id, index, name, long name, type).
Bytes definition(const char* name, uint32_t parent = 0x10203040, uint32_t id = 0x50607080) {
  Bytes body;
  auto be32 = [&body](uint32_t x) {
    for (int i = 3; i >= 0; --i) body.push_back(uint8_t(x >> (8 * i)));
  };
  be32(parent);
  be32(id);
  body.push_back(0x00);
  body.push_back(0x01);
  for (int twice = 0; twice < 2; ++twice) {
    body.push_back(uint8_t(std::strlen(name)));
    body.insert(body.end(), name, name + std::strlen(name));
  }
  body.push_back(0x00);
  body.push_back(0x40);
  return Bytes{0xDF, 0x00, uint8_t(body.size())} + body;
}

// Plays the link's part: one reply slot, a set of learned hashes, and a log of what came out.
struct Harness : RxSink {
  ReplySlot slot;
  std::set<uint32_t> known;
  std::map<uint32_t, uint64_t> node_of;  // learned hashes with the node they belong to
  std::vector<Bytes> pushes;
  std::vector<RxError> errors;
  int completed = 0;
  int lates = 0;  // late values and blocks
  RxStream rx;

  void on_node_item(const uint8_t* p, size_t len) override {
    uint32_t hash = read_be32(p + 1);
    auto n = node_of.find(hash);
    bool k = known.count(hash) > 0 || n != node_of.end();
    ItemAction a = slot.take_node_item(p, len, k, n == node_of.end() ? 0 : n->second);
    if (a == ItemAction::kPush) pushes.emplace_back(p, p + len);
    if (a == ItemAction::kReply) ++completed;
    if (a == ItemAction::kLate) ++lates;
  }
  void on_block(const uint8_t* p, size_t len) override {
    NodeDefinition def{};
    parse_node_definition(p, len, &def);
    BlockAction a = slot.take_block(p, len, def.name);
    if (a == BlockAction::kReply) ++completed;
    if (a == BlockAction::kLate) ++lates;
  }
  void on_end_mark() override {
    if (slot.take_end_mark()) ++completed;
  }
  void on_rx_error(RxError e, size_t) override { errors.push_back(e); }

  void feed(const Bytes& wire) { rx.feed(wire.data(), wire.size(), *this); }
  Bytes reply() const { return Bytes(slot.buf, slot.buf + slot.fill); }

  // The armed request stops waiting; as the link does, a fence goes out if it was given up on.
  void give_up() {
    slot.disarm();
    if (slot.fence_due()) {
      const char* name = slot.fence_name(kFenceNames, 3);
      ASSERT_NE(name, nullptr);
      slot.fence_sending(name);
      fence_names.push_back(name);
    }
  }
  // The desk answers the oldest fence still out: its block, and its end mark where it ends every
  // answer with one.
  void answer_fence(bool mark) {
    ASSERT_FALSE(fence_names.empty());
    feed(escape(definition(fence_names.front())));
    fence_names.erase(fence_names.begin());
    if (mark) feed({0xDE});
  }
  static constexpr const char* kFenceNames[] = {"$mute", "mute", "mode"};
  std::vector<const char*> fence_names;
};

TEST(WingParse, DecisionTable) {
  struct Case {
    const char* what;
    PendingRequest p;
    uint32_t hash;
    bool known;
    size_t fill;
    ItemAction want;
  };
  const Case cases[] = {
      {"nothing pending", {false, false, false, 0}, 5, false, 0, ItemAction::kPush},
      {"block request pending", {true, true, false, 0}, 5, false, 0, ItemAction::kPush},
      {"other hash than expected", {true, false, false, 7}, 5, true, 0, ItemAction::kPush},
      {"expected hash", {true, false, false, 5}, 5, true, 0, ItemAction::kReply},
      {"no hash expected, learned", {true, false, false, 0}, 5, true, 0, ItemAction::kPush},
      {"no hash expected, unlearned", {true, false, false, 0}, 5, false, 0, ItemAction::kReply},
      {"multi-part with room", {true, false, true, 0}, 5, true, 300, ItemAction::kAppend},
      {"multi-part full", {true, false, true, 0}, 5, false, 315, ItemAction::kSkip},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classify_node_item(c.p, c.hash, c.known, 10, c.fill), c.want) << c.what;
}

TEST(WingParse, ReplySplitAcrossReceivesIsParsedOnceComplete) {
  Harness h;
  h.slot.arm(false, 0x11223344, false);
  Bytes wire = item(0x11223344, f32(12.5f));
  for (size_t i = 0; i + 1 < wire.size(); ++i) {
    h.feed({wire[i]});
    EXPECT_EQ(h.completed, 0);
  }
  EXPECT_EQ(h.rx.buffered(), wire.size() - 1) << "partial bytes stay at the front";
  h.feed({wire.back()});
  EXPECT_EQ(h.completed, 1);
  EXPECT_EQ(h.reply(), wire);
  EXPECT_EQ(h.rx.buffered(), 0u);
}

TEST(WingParse, LearnedPushDuringUnguardedReadIsAPush) {
  Harness h;
  h.known.insert(0xAA);
  h.slot.arm(false, 0, false);
  h.feed(item(0xAA, f32(3.0f)) + item(0xBB, f32(4.0f)));
  ASSERT_EQ(h.pushes.size(), 1u);
  EXPECT_EQ(h.pushes[0], item(0xAA, f32(3.0f)));
  EXPECT_EQ(h.reply(), item(0xBB, f32(4.0f)));
}

TEST(WingParse, MultiPartCollectsUpToEndMarkAndSkipsPastCapacity) {
  Harness h;
  h.slot.arm(false, 0, true);
  Bytes wire;
  for (uint32_t i = 1; i <= 40; ++i) wire = wire + item(i, f32(float(i)));  // 40 x 10 bytes
  h.feed(wire);
  EXPECT_EQ(h.completed, 0) << "no end mark yet";
  EXPECT_EQ(h.slot.fill, 320u);
  h.feed({0xDE});
  EXPECT_EQ(h.completed, 1);
  EXPECT_TRUE(h.slot.done);
  EXPECT_TRUE(h.pushes.empty());
  EXPECT_EQ(Bytes(h.slot.buf + 310, h.slot.buf + 320), item(32, f32(32.0f)));
}

TEST(WingParse, BlockReplyTakesBlockAndLeavesItemsAsPushes) {
  Harness h;
  h.slot.arm(true, 0, false);
  Bytes block = {0xDF, 0x00, 0x04, 1, 2, 3, 4};
  h.feed(item(9, {0x01}) + escape(block));
  EXPECT_EQ(h.pushes.size(), 1u);
  EXPECT_EQ(h.completed, 1);
  EXPECT_EQ(h.reply(), block);

  // No block request pending: a block is skipped whole, its payload never parsed.
  Harness idle;
  Bytes inner = item(0xAA, f32(1.0f));
  Bytes b2 = {0xDF, 0x00, uint8_t(inner.size())};
  idle.known.insert(0xAA);
  idle.feed(escape(b2 + inner));
  EXPECT_TRUE(idle.pushes.empty());
}

TEST(WingParse, LongValueIsCutTo315Bytes) {
  Harness h;
  h.slot.arm(false, 0x42, false);
  Bytes value = {0xDF, 0x01, 0x90};  // a 400-byte block as the value
  value.resize(3 + 400, 'n');
  h.feed(item(0x42, value));
  ASSERT_EQ(h.completed, 1);
  EXPECT_EQ(h.slot.fill, 320u);
  Bytes sent = item(0x42, value);
  EXPECT_EQ(h.reply(), Bytes(sent.begin(), sent.begin() + 320));
}

TEST(WingParse, AbortedMultiPartNeverCountsAsDone) {
  ReplySlot slot;
  slot.arm(false, 0, true);
  Bytes it = item(1, {0x01});
  EXPECT_EQ(slot.take_node_item(it.data(), it.size(), false), ItemAction::kAppend);
  EXPECT_TRUE(slot.abort());
  EXPECT_FALSE(slot.done);
  EXPECT_EQ(slot.fill, 0u);
  EXPECT_FALSE(slot.take_end_mark()) << "a late end mark completes nothing";
  EXPECT_FALSE(slot.done);
}

TEST(WingParse, ArmGivesFreshSequenceAndClearsOldReply) {
  ReplySlot slot;
  uint32_t a = slot.arm(false, 5, false);
  Bytes it = item(5, {0x01});
  slot.take_node_item(it.data(), it.size(), true);
  ASSERT_TRUE(slot.done);
  slot.disarm();
  uint32_t b = slot.arm(false, 5, false);
  EXPECT_NE(a, b);
  EXPECT_FALSE(slot.done);
  EXPECT_EQ(slot.fill, 0u);
  slot.disarm();
  // Disarmed: the reply it gave up on is late, not stored and not a push; a later item of that
  // node is a push.
  EXPECT_EQ(slot.take_node_item(it.data(), it.size(), true), ItemAction::kLate);
  EXPECT_FALSE(slot.done);
  EXPECT_EQ(slot.take_node_item(it.data(), it.size(), true), ItemAction::kPush);
}

// Each hostile stream is followed by a valid reply to an armed request: it must still match,
// and no push may have come out of the garbage.
TEST(WingParse, HostileStreams) {
  const uint32_t kLearned = 0x0A0B0C0D;
  const Bytes fake = item(kLearned, f32(48.0f));  // what a hostile peer would like to smuggle in
  Bytes huge_block = {0xDF, 0xFF, 0xFF};
  while (huge_block.size() + fake.size() <= 65538) huge_block = huge_block + fake;
  huge_block.resize(65538, 0x00);
  // Long form: DF 00 00 and a 32-bit length. Its length bytes and payload are no tokens.
  Bytes fakes;
  for (int i = 0; i < 20; ++i) fakes = fakes + fake;
  Bytes long_block = Bytes{0xDF, 0x00, 0x00, 0x00, 0x00, 0x00, uint8_t(fakes.size())} + fakes;
  Bytes huge_long_block = {0xDF, 0x00, 0x00, 0x00, 0x01, 0x86, 0xA0};  // 100000 bytes
  while (huge_long_block.size() + fake.size() <= 100007) huge_long_block = huge_long_block + fake;
  huge_long_block.resize(100007, 0x00);
  Bytes chain;
  for (int i = 0; i < 2000; ++i) chain = chain + Bytes{0xD7, 0x01, 0x02, 0x03, 0x04};
  Bytes random_junk(7000);
  std::mt19937 rng(3);
  for (auto& b : random_junk) {
    b = uint8_t(rng());
    if (b == 0xD7 || b == 0xDF || b == 0xDE) b = 0x20;
  }

  struct Case {
    const char* what;
    Bytes junk;  // un-escaped bytes
    bool expect_error;
    RxError error;
  };
  const Case cases[] = {
      {"unknown value token", item(kLearned, {0xE3}), true, RxError::kUnknownToken},
      {"value token 0xFF", item(kLearned, {0xFF, 0x00}), true, RxError::kUnknownToken},
      {"empty block", {0xDF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, true, RxError::kEmptyBlock},
      {"oversized block with fake items inside", huge_block, true, RxError::kOversize},
      {"long block with fake items inside", long_block, false, RxError::kResync},
      {"oversized long block with fake items inside", huge_long_block, true, RxError::kOversize},
      {"oversized node value", item(kLearned, huge_block), true, RxError::kOversize},
      {"deep node chain", chain, true, RxError::kUnknownToken},
      {"random junk", random_junk, false, RxError::kResync},
      {"stray end marks", {0xDE, 0xDE, 0xDE}, false, RxError::kResync},
  };
  for (const Case& c : cases) {
    Harness h;
    h.known.insert(kLearned);
    h.feed(escape(c.junk));
    EXPECT_TRUE(h.pushes.empty()) << c.what;
    EXPECT_EQ(h.rx.discarding(), 0u) << c.what;
    if (c.expect_error) {
      ASSERT_FALSE(h.errors.empty()) << c.what;
      EXPECT_EQ(h.errors[0], c.error) << c.what;
    } else {
      EXPECT_TRUE(h.errors.empty()) << c.what;
    }
    h.slot.arm(false, 0x5150, false);
    Bytes good = item(0x5150, f32(-3.5f));
    h.feed(escape(good));
    EXPECT_EQ(h.completed, 1) << c.what;
    EXPECT_EQ(h.reply(), good) << c.what;
    EXPECT_TRUE(h.pushes.empty()) << c.what;
  }
}

// Both block forms are taken whole as a definition reply, split anywhere across receives.
TEST(WingParse, LongBlockIsTakenWholeAsTheReply) {
  Bytes payload;
  for (int i = 0; i < 40; ++i) payload = payload + item(0xAA, {0x01});  // looks like pushes
  Bytes short_form = Bytes{0xDF, 0x00, uint8_t(payload.size())} + payload;
  Bytes long_form = Bytes{0xDF, 0x00, 0x00, 0x00, 0x00, 0x00, uint8_t(payload.size())} + payload;
  for (const Bytes& block : {short_form, long_form}) {
    for (size_t cut : {size_t(1), size_t(3), size_t(5), size_t(7), size_t(100)}) {
      Harness h;
      h.known.insert(0xAA);
      h.slot.arm(true, 0, false);
      Bytes wire = escape(block);
      h.feed(Bytes(wire.begin(), wire.begin() + cut));
      EXPECT_EQ(h.completed, 0);
      h.feed(Bytes(wire.begin() + cut, wire.end()));
      ASSERT_EQ(h.completed, 1) << block.size() << "/" << cut;
      EXPECT_EQ(h.reply(),
                Bytes(block.begin(), block.begin() + std::min<size_t>(block.size(), 320)));
      EXPECT_TRUE(h.pushes.empty()) << "payload bytes never become pushes";
      EXPECT_TRUE(h.errors.empty());
      EXPECT_EQ(h.rx.buffered(), 0u);
    }
  }
}

// The end marks a desk sends after every data and definition request, in the orders they can
// arrive: only a multi-part reply's own mark completes it. After a give-up the desk answers the
// fence (its block and mark) before the next request.
TEST(WingParse, EndMarkCompletesOnlyItsOwnMultiPartReply) {
  enum Step { kLeaf, kLeafReply, kBlockReq, kBlockReply, kNode, kNodeItem, kEnd, kGiveUp, kFence };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool node_done;    // the whole-node request ends complete
    size_t node_fill;  // with this many reply bytes
  };
  const size_t one = 10;  // one node item of the fixture
  const Case cases[] = {
      {"leaf end mark before the node read",
       {kLeaf, kLeafReply, kEnd, kNode, kNodeItem, kEnd},
       true,
       one},
      {"leaf end mark after the node read was armed",
       {kLeaf, kLeafReply, kNode, kEnd, kNodeItem, kEnd},
       true,
       one},
      {"definition end mark after the node read was armed",
       {kBlockReq, kBlockReply, kNode, kEnd, kNodeItem, kNodeItem, kEnd},
       true,
       2 * one},
      {"desk without trailing end marks", {kLeaf, kLeafReply, kNode, kNodeItem, kEnd}, true, one},
      {"empty node answer of its own", {kLeaf, kLeafReply, kEnd, kNode, kEnd}, true, 0},
      {"only the earlier mark came", {kLeaf, kLeafReply, kNode, kEnd}, false, 0},
      {"unanswered leaf read, late mark",
       {kLeaf, kGiveUp, kNode, kEnd, kFence, kNodeItem, kEnd},
       true,
       one},
      {"node read given up, its late mark",
       {kNode, kGiveUp, kNode, kEnd, kFence, kNodeItem, kEnd},
       true,
       one},
      {"a late mark before the fence's answer completes nothing",
       {kLeaf, kGiveUp, kNode, kEnd, kEnd},
       false,
       0},
  };
  for (const Case& c : cases) {
    Harness h;
    uint32_t hash = 0x100;
    for (Step st : c.steps) {
      switch (st) {
        case kLeaf: h.slot.arm(false, 0, false); break;
        case kBlockReq: h.slot.arm(true, 0, false); break;
        case kNode: h.slot.arm(false, 0, true); break;
        case kLeafReply: h.feed(item(0x55, {0x01})); break;
        case kBlockReply: h.feed({0xDF, 0x00, 0x02, 0x01, 0x02}); break;
        case kNodeItem: h.feed(item(++hash, f32(1.0f))); break;
        case kEnd: h.feed({0xDE}); break;
        case kGiveUp: h.give_up(); break;
        case kFence: h.answer_fence(true); break;
      }
    }
    EXPECT_EQ(h.slot.done, c.node_done) << c.what;
    EXPECT_EQ(h.slot.req.pending, !c.node_done) << c.what;
    if (c.node_done) {
      EXPECT_EQ(h.slot.fill, c.node_fill) << c.what;
    }
    EXPECT_TRUE(h.pushes.empty()) << c.what;
  }
}

// Answers that come after their request gave up, on a desk that ends every answer with an end
// mark and on one that ends only whole-node answers: what comes before the fence's answer and could
// be theirs is late (never the next request's, never a push; what comes inside a late whole-node
// answer is dropped with it), the next request gets exactly its own answer after the fence's and
// completes only on its own mark, and a push stays a push.
TEST(WingParse, GivenUpAnswersNeverJoinTheNextRequest) {
  enum Op { kLeaf, kGuarded, kBlockReq, kNode, kGiveUp, kItem, kBlock, kEnd, kFence };
  struct Step {
    Op op;
    uint32_t hash = 0;  // item hash, or a guarded read's expected hash
  };
  struct Case {
    const char* what;
    bool closes_all;  // the desk is first seen closing a value answer with a mark
    std::vector<Step> steps;
    bool done;
    Bytes reply;  // what the last request holds
    int lates, pushes;
  };
  const Bytes block_a = definition("g", 0xA0, 0xA1), block_b = definition("g", 0xB0, 0xB1);
  auto items = [](std::initializer_list<uint32_t> hashes) {
    Bytes b;
    for (uint32_t h : hashes) b = b + item(h, f32(float(h)));
    return b;
  };
  const Case cases[] = {
      {"whole node given up, its items and mark before the next one's",
       true,
       {{kNode},
        {kGiveUp},
        {kNode},
        {kItem, 0x11},
        {kItem, 0x99},
        {kItem, 0x12},
        {kEnd},
        {kFence},
        {kItem, 0x21},
        {kItem, 0x22},
        {kEnd}},
       true,
       items({0x21, 0x22}),
       3,
       0},
      {"the same on a desk that ends only whole-node answers",
       false,
       {{kNode},
        {kGiveUp},
        {kNode},
        {kItem, 0x11},
        {kItem, 0x12},
        {kEnd},
        {kFence},
        {kItem, 0x21},
        {kEnd}},
       true,
       items({0x21}),
       2,
       0},
      {"the late mark alone never completes the next",
       true,
       {{kNode}, {kGiveUp}, {kNode}, {kItem, 0x11}, {kEnd}},
       false,
       {},
       1,
       0},
      {"unguarded value read given up: its late answer is not the next one's",
       true,
       {{kLeaf}, {kGiveUp}, {kLeaf}, {kItem, 0x31}, {kEnd}, {kFence}, {kItem, 0x41}, {kEnd}},
       true,
       item(0x41, f32(float(0x41))),
       1,
       0},
      {"unguarded value read answered, a push before the next one's answer",
       true,
       {{kLeaf}, {kItem, 0x31}, {kGiveUp}, {kLeaf}, {kItem, 0x98}, {kEnd}, {kItem, 0x41}},
       true,
       item(0x41, f32(float(0x41))),
       0,
       1},
      {"definition given up: the next gets its own block",
       true,
       {{kBlockReq}, {kGiveUp}, {kBlockReq}, {kBlock}, {kEnd}, {kFence}, {kBlock, 1}, {kEnd}},
       true,
       block_b,
       1,
       0},
      {"definition given up on a desk that ends only whole-node answers",
       false,
       {{kBlockReq}, {kGiveUp}, {kBlockReq}, {kBlock}, {kFence}, {kBlock, 1}},
       true,
       block_b,
       1,
       0},
      {"definition given up and never answered: the next block after the fence's is the next's",
       false,
       {{kBlockReq}, {kGiveUp}, {kBlockReq}, {kFence}, {kBlock, 1}},
       true,
       block_b,
       0,
       0},
      {"no block before the fence's answer is the next definition's",
       true,
       {{kBlockReq}, {kGiveUp}, {kBlockReq}, {kBlock}, {kEnd}, {kBlock, 1}, {kEnd}},
       false,
       {},
       2,
       0},
      {"guarded read given up: the next read of the node takes its own answer, not that one",
       true,
       {{kGuarded, 0x51},
        {kGiveUp},
        {kGuarded, 0x51},
        {kItem, 0x51},
        {kEnd},
        {kFence},
        {kItem, 0x51},
        {kEnd}},
       true,
       item(0x51, f32(float(0x51))),
       1,
       0},
      {"guarded read given up and never answered: the node's value after the fence is a push",
       false,
       {{kGuarded, 0x51}, {kGiveUp}, {kFence}, {kItem, 0x51}},
       false,
       {},
       0,
       1},
      {"guarded read given up: a second value of its node before the fence's answer is a push",
       true,
       {{kGuarded, 0x51}, {kGiveUp}, {kItem, 0x51}, {kItem, 0x51}},
       false,
       {},
       1,
       1},
  };
  for (const Case& c : cases) {
    Harness h;
    if (c.closes_all) {
      h.slot.arm(false, 0x01, false);
      h.feed(item(0x01, {0x00}) + Bytes{0xDE});
      ASSERT_TRUE(h.slot.closes_all) << c.what;
      h.completed = 0;
    }
    for (const Step& st : c.steps) {
      switch (st.op) {
        case kLeaf: h.slot.arm(false, 0, false); break;
        case kGuarded: h.slot.arm(false, st.hash, false); break;
        case kBlockReq: h.slot.arm(true, 0, false, 0, "g"); break;
        case kNode: h.slot.arm(false, 0, true); break;
        case kGiveUp: h.give_up(); break;
        case kItem: h.feed(item(st.hash, f32(float(st.hash)))); break;
        case kBlock: h.feed(escape(st.hash ? block_b : block_a)); break;
        case kEnd: h.feed({0xDE}); break;
        case kFence: h.answer_fence(c.closes_all); break;
      }
    }
    EXPECT_EQ(h.slot.done, c.done) << c.what;
    if (c.done) {
      EXPECT_EQ(h.reply(), c.reply) << c.what;
    }
    EXPECT_EQ(h.lates, c.lates) << c.what;
    EXPECT_EQ(int(h.pushes.size()), c.pushes) << c.what;
    EXPECT_EQ(h.slot.closes_all, c.closes_all) << c.what << ": the desk was taken for another kind";
  }
}

// Nodes A, B and C, with their learned leaves' hashes.
constexpr uint64_t kNodeA = 0xA0, kNodeB = 0xB0, kNodeC = 0xC0;
void learn_nodes(Harness& h) {
  h.node_of = {{0xA1, kNodeA}, {0xA2, kNodeA}, {0xB1, kNodeB}, {0xC1, kNodeC}};
}
void see_a_desk_end_every_answer(Harness& h) {
  h.slot.arm(false, 0x01, false);
  h.feed(item(0x01, {0x00}) + Bytes{0xDE});
  h.slot.disarm();
  h.completed = 0;
}

// A whole-node answer given up on: what comes before its end mark is late only when it is its own
// node's and not newer than its answer (the first item of each hash); another node's value and the
// node's own later change are pushes.
TEST(WingParse, AnOwedWholeNodeAnswerHoldsBackOnlyItsOwnItems) {
  for (bool closes_all : {true, false}) {
    SCOPED_TRACE(closes_all);
    Harness h;
    learn_nodes(h);
    if (closes_all) see_a_desk_end_every_answer(h);
    h.slot.arm(false, 0, true, kNodeA);
    h.give_up();  // A's answer given up on
    h.slot.arm(false, 0, true, kNodeC);
    auto f = [](uint32_t hash, float v) { return item(hash, f32(v)); };
    h.feed(f(0xA1, 1) + f(0xB1, 2) + f(0x99, 3) + f(0xA1, 4) + f(0xA2, 5) + Bytes{0xDE});
    EXPECT_EQ(h.lates, 3) << "A's g and vph, and the unlearned item";
    ASSERT_EQ(h.pushes.size(), 2u);
    EXPECT_EQ(h.pushes[0], f(0xB1, 2)) << "another node's change";
    EXPECT_EQ(h.pushes[1], f(0xA1, 4)) << "A's own change after its answer's gain";
    EXPECT_EQ(h.completed, 0) << "A's end mark is not C's";
    h.answer_fence(closes_all);
    h.feed(f(0xC1, 6) + Bytes{0xDE});
    EXPECT_EQ(h.completed, 1);
    EXPECT_EQ(h.reply(), f(0xC1, 6));
  }
}

// Within a whole-node answer, another learned node's values are pushes in their place in the
// stream (handed on before the newer push after the answer), never part of the reply.
TEST(WingParse, OtherNodesValuesInAWholeNodeAnswerArePushesInOrder) {
  for (bool closes_all : {true, false}) {
    SCOPED_TRACE(closes_all);
    Harness h;
    learn_nodes(h);
    if (closes_all) see_a_desk_end_every_answer(h);
    h.slot.arm(false, 0, true, kNodeA);
    auto f = [](uint32_t hash, float v) { return item(hash, f32(v)); };
    h.feed(f(0xB1, 1) + f(0xA1, 2) + f(0xB1, 3) + f(0x99, 4) + f(0xA2, 5) + Bytes{0xDE} +
           f(0xB1, 6));
    EXPECT_EQ(h.completed, 1);
    EXPECT_EQ(h.reply(), f(0xA1, 2) + f(0x99, 4) + f(0xA2, 5)) << "the unlearned one is kept";
    EXPECT_EQ(h.pushes, (std::vector<Bytes>{f(0xB1, 1), f(0xB1, 3), f(0xB1, 6)}));
  }
}

// A desk that froze with several reads given up on, each followed by its fence, and then answers
// them all in order: each fence's answer settles only what was asked before it. A fence the desk
// never answers is settled by the next one's answer.
TEST(WingParse, EachFenceSettlesWhatWasAskedBeforeIt) {
  enum Op { kGuarded, kGiveUp, kItem, kFence, kSkipFence };
  struct Case {
    const char* what;
    std::vector<std::pair<Op, uint32_t>> steps;
    int lates, pushes;
  };
  const Case cases[] = {
      {"both late answers, each before its fence's",
       {{kGuarded, 0x51},
        {kGiveUp, 0},
        {kGuarded, 0x51},
        {kGiveUp, 0},
        {kItem, 0x51},
        {kFence, 0},
        {kItem, 0x51},
        {kFence, 0},
        {kItem, 0x51}},
       2,
       1},
      {"the first answer never came: a value before the second fence's answer is the second's",
       {{kGuarded, 0x51},
        {kGiveUp, 0},
        {kGuarded, 0x51},
        {kGiveUp, 0},
        {kFence, 0},
        {kItem, 0x51},
        {kFence, 0},
        {kItem, 0x51}},
       1,
       1},
      {"the first fence never answered: while it is out only the first read's answer is late, "
       "and the second fence's answer settles all",
       {{kGuarded, 0x51},
        {kGiveUp, 0},
        {kGuarded, 0x51},
        {kGiveUp, 0},
        {kItem, 0x51},
        {kSkipFence, 0},
        {kItem, 0x51},
        {kFence, 0},
        {kItem, 0x51}},
       1,
       2},
      {"a value before the first fence's answer is never the second read's",
       {{kGuarded, 0x51},
        {kGiveUp, 0},
        {kGuarded, 0x51},
        {kGiveUp, 0},
        {kItem, 0x51},
        {kItem, 0x51},
        {kFence, 0},
        {kFence, 0}},
       1,
       1},
  };
  for (bool closes_all : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(closes_all);
      Harness h;
      if (closes_all) see_a_desk_end_every_answer(h);
      for (auto [op, hash] : c.steps) {
        switch (op) {
          case kGuarded: h.slot.arm(false, hash, false); break;
          case kGiveUp: h.give_up(); break;
          case kItem: h.feed(item(hash, f32(1.0f))); break;
          case kFence: h.answer_fence(closes_all); break;
          case kSkipFence: h.fence_names.erase(h.fence_names.begin()); break;
        }
      }
      EXPECT_EQ(h.lates, c.lates);
      EXPECT_EQ(int(h.pushes.size()), c.pushes);
      EXPECT_TRUE(h.slot.settled());
      EXPECT_EQ(h.completed, 0);
    }
  }
}

// A desk that answers nothing: each read given up on gets a fence of its own name while one is
// free; then there is none to fence the next with (the link asks nothing more), until the fences'
// answers come: each settles what was asked before it, and the next read gets its answer.
TEST(WingParse, ADeskThatAnswersNothingRunsOutOfFencesUntilItAnswers) {
  for (bool closes_all : {true, false}) {
    SCOPED_TRACE(closes_all);
    Harness h;
    if (closes_all) see_a_desk_end_every_answer(h);
    int asked = 0;
    while (h.slot.has_room()) {
      h.slot.arm(false, 0x51, false);
      h.give_up();
      ++asked;
      if (h.fence_names.size() == 3) {
        // Every fence name is owed: the desk's answers free them, or nothing more is fenced.
        EXPECT_EQ(h.slot.fence_name(Harness::kFenceNames, 3), nullptr);
        break;
      }
    }
    EXPECT_EQ(asked, 3);
    // The desk answers the oldest fence: what was asked before it is settled, room comes back.
    h.answer_fence(closes_all);
    EXPECT_FALSE(h.slot.settled()) << "the later reads are still owed";
    h.answer_fence(closes_all);
    h.answer_fence(closes_all);
    EXPECT_TRUE(h.slot.settled());
    h.slot.arm(false, 0x51, false);
    h.feed(item(0x51, f32(2.0f)));
    EXPECT_EQ(h.completed, 1);
  }
}

TEST(WingParse, OversizedItemIsDiscardedAcrossReceives) {
  Harness h;
  h.known.insert(0xAA);
  Bytes block = {0xDF, 0x40, 0x00};  // 16384 payload bytes, more than the buffer holds
  h.feed(block);
  EXPECT_EQ(h.rx.discarding(), 16384u);
  Bytes payload;
  while (payload.size() < 16384) payload = payload + item(0xAA, {0x01});
  payload.resize(16384, 0x00);
  for (size_t pos = 0; pos < payload.size(); pos += 1000)
    h.feed(Bytes(payload.begin() + pos, payload.begin() + std::min(pos + 1000, payload.size())));
  EXPECT_EQ(h.rx.discarding(), 0u);
  EXPECT_TRUE(h.pushes.empty()) << "payload bytes never become pushes";
  h.feed(item(0xAA, {0x00}));
  EXPECT_EQ(h.pushes.size(), 1u) << "the stream goes on after the discarded item";
}

TEST(WingParse, TruncatedLongStringHoldsOnlyUntilItCompletes) {
  Harness h;
  Bytes s = {0xD1, 0xFF};
  s.resize(2 + 100, 'q');
  h.slot.arm(false, 0x77, false);
  h.feed(item(0x77, s));
  EXPECT_EQ(h.completed, 0);
  h.feed(Bytes(155, 'q'));
  EXPECT_EQ(h.completed, 0);
  h.feed(Bytes(1, 'q'));
  EXPECT_EQ(h.completed, 1);
  EXPECT_EQ(h.slot.fill, 5u + 258u);
}

// The longest item the buffer waits for still completes across receives; one byte more is
// discarded as it arrives. Either way nothing piles up to a resync.
TEST(WingParse, LongestItemBoundary) {
  for (size_t extra : {size_t(0), size_t(1)}) {
    Harness h;
    size_t n = kRxMaxItem - 3 + extra;  // block payload
    Bytes block = {0xDF, uint8_t(n >> 8), uint8_t(n)};
    block.resize(3 + n, 0x11);
    h.slot.arm(true, 0, false);
    for (size_t pos = 0; pos < block.size(); pos += 2048)
      h.feed(Bytes(block.begin() + pos, block.begin() + std::min(pos + 2048, block.size())));
    EXPECT_EQ(h.completed, extra ? 0 : 1) << extra;
    EXPECT_EQ(h.errors.size(), extra ? 1u : 0u) << extra;
    if (extra) {
      EXPECT_EQ(h.errors[0], RxError::kOversize);
    }
    EXPECT_EQ(h.rx.buffered(), 0u);
  }
}

// Bounded random streams, mixing valid items with garbage, split at random points: the parser
// must never crash, never read out of bounds (sanitizers), and every push it reports must be a
// node item that was actually sent whole.
TEST(WingParse, RandomStreamsFuzz) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    Bytes data;
    std::set<Bytes> sent;
    for (int k = 0; k < 40; ++k) {
      switch (rng() % 6) {
        case 0: {
          Bytes it = item(1 + rng() % 5, f32(float(rng() % 100)));
          sent.insert(it);
          data = data + it;
          break;
        }
        case 1: {
          Bytes junk(rng() % 40);
          for (auto& b : junk) b = uint8_t(rng());
          data = data + junk;
          break;
        }
        case 2: data = data + Bytes{0xDF, uint8_t(rng() % 3), uint8_t(rng())}; break;
        case 3:
          data = data + Bytes{0xD7, 0, 0, 0, uint8_t(rng()), uint8_t(0xE0 + rng() % 32)};
          break;
        case 4: data.push_back(0xDE); break;
        default: data = data + item(9, {0xD1, uint8_t(rng()), 'x', 'y'}); break;
      }
    }
    Bytes wire = escape(data);
    // Raw wire garbage too: bare escapes and channel markers.
    for (int k = 0; k < 5; ++k) wire.insert(wire.begin() + rng() % wire.size(), 0xDF);
    Harness h;
    if (rng() % 2) h.slot.arm(rng() % 2, 0, rng() % 2);
    size_t pos = 0;
    while (pos < wire.size()) {
      size_t len = 1 + rng() % 300;
      if (len > wire.size() - pos) len = wire.size() - pos;
      h.rx.feed(wire.data() + pos, len, h);
      pos += len;
    }
    ASSERT_LE(h.rx.buffered(), kRxResyncAt);
    for (const Bytes& p : h.pushes) {
      size_t len = 0;
      ASSERT_EQ(token_length(p.data(), p.size(), &len), TokenScan::kComplete);
      ASSERT_EQ(len, p.size()) << "a push is one whole node item";
      ASSERT_NE(p[5], 0xD7);
    }
    // Whatever state the garbage left, the stream recovers and the next reply matches. A long
    // block's length out of garbage can claim more than any filler ends (up to 4 GB): the link
    // then starts a clean connection after a second, which is a reset here.
    h.feed(Bytes(70000, 0x00));
    if (h.rx.discarding() > 0) h.rx.reset();
    // The next read as the link makes it: whatever was armed stops waiting (given up on, with its
    // fence, which the desk answers); a read the garbage left without its answer (an answer's mark
    // that never came) gives up in turn and is asked again behind its own fence.
    auto read = [&] {
      h.give_up();
      while (!h.fence_names.empty()) h.answer_fence(true);
      h.slot.arm(false, 0x5150, false);
      h.feed(item(0x5150, {0x01}));
      return h.slot.done;
    };
    if (!read()) {
      ASSERT_TRUE(read()) << "round " << round;
    }
    ASSERT_EQ(h.reply(), item(0x5150, {0x01}));
  }
}

}  // namespace
}  // namespace ks
