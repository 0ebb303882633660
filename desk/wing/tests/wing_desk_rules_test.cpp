// The WING driver's pure rules: identity fields, bank sizes, stage boxes, modes, the gain-range
// block and the node-hash table.
#include "desk/wing/wing_desk_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "desk/wing/tests/support/wing_test_support.h"
#include "desk/wing/wing_nodes.h"

namespace ks {
namespace {

// Fields are counted back from the end of the line, so a comma inside the desk's name cannot shift
// them: 1 gives "S1234" and 2 gives "wing-rack", while the firmware is the last field cut at its
// first ':'.
TEST(WingRules, IdentityFields) {
  const char* line = "WING,192.0.2.7,FOH, left,wing-rack,S1234,3.1-0-g9f314617:rc2";
  char out[64];
  ASSERT_TRUE(identity_firmware(line, out, sizeof out));
  EXPECT_STREQ(out, "3.1-0-g9f314617") << "cut at the first ':'";
  ASSERT_TRUE(identity_field_from_end(line, 1, out, sizeof out));
  EXPECT_STREQ(out, "S1234");
  ASSERT_TRUE(identity_field_from_end(line, 2, out, sizeof out));
  EXPECT_STREQ(out, "wing-rack") << "a name holding a comma does not shift the fields";
  // A 5-byte buffer holds four characters and the NUL, so "wing-rack" comes back as "wing" and the
  // call still reports success.
  char small[5];
  ASSERT_TRUE(identity_field_from_end(line, 2, small, sizeof small));
  EXPECT_STREQ(small, "wing");
  // A line without a comma, a line with too few fields for the index asked, and a null line are
  // all refused.
  EXPECT_FALSE(identity_field_from_end("no commas", 0, out, sizeof out));
  EXPECT_FALSE(identity_field_from_end("a,b", 2, out, sizeof out));
  EXPECT_FALSE(identity_field_from_end(nullptr, 0, out, sizeof out));
}

// The model is matched without case; an unknown model still gets sizes for the fixed banks, and a
// null model is accepted too.
TEST(WingRules, BankSizes) {
  struct Case {
    const char* model;
    const char* bank;
    uint32_t n;
  };
  // Each row: model, bank, expected count. 0 means the bank does not exist on that model, as with
  // AUX on the rack or any unknown bank name.
  const Case cases[] = {
      {"wing-rack", "LCL", 24}, {"WING-COMPACT", "lcl", 24}, {"wing", "LCL", 8},
      {"wing", "AUX", 8},       {"Wing-Full", "AUX", 8},     {"wing-bk", "LCL", 8},
      {"wing-rack", "AUX", 0},  {"other", "AUX", 0},         {"other", "LCL", 24},
      {"wing", "A", 48},        {"wing", "SC", 32},          {"wing", "USR", 56},
      {"wing", "PLAY", 4},      {"wing", "AES", 2},          {"wing", "CRD", 64},
      {"wing", "NOPE", 0},      {nullptr, "MOD", 64},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wing_bank_size_for(c.model, c.bank), c.n)
        << (c.model ? c.model : "null") << " " << c.bank;
}

// Known box names add up ("DL251 + SD8" gives 56), a name that only contains a known one ("XDL16",
// "DL16X") is not matched, and unmatched, empty or null text gives the all-ones value rather than
// 0.
TEST(WingRules, StageBoxChannels) {
  struct Case {
    const char* names;
    uint32_t n;
  };
  const Case cases[] = {
      {"DL16,DL16", 32},      {"XDL16", 0xFFFFFFFFu},
      {"DL16X", 0xFFFFFFFFu}, {"DL32", 32},
      {"DL251 + SD8", 56},    {"DN4816", 0},
      {"", 0xFFFFFFFFu},      {"nothing known", 0xFFFFFFFFu},
      {"SD16", 16},           {"DL151", 24},
  };
  for (const Case& c : cases) EXPECT_EQ(wing_stagebox_channels(c.names), c.n) << c.names;
  EXPECT_EQ(wing_stagebox_channels(nullptr), 0xFFFFFFFFu);
}

// Mode text is matched exactly, with case. In these rows "M" always gives 0, while for "ST" and
// "M/S" the expected mode equals n; m starts at 99 so an untouched output would show.
TEST(WingRules, ModesAndStereoLead) {
  struct Case {
    const char* text;
    int n;
    bool ok;
    uint32_t mode;
  };
  const Case cases[] = {
      {"M", 1, true, 0},   {"M", 2, true, 0},   {"ST", 1, true, 1},
      {"ST", 2, true, 2},  {"M/S", 3, true, 3}, {"M/S", 4, true, 4},
      {"st", 1, false, 0}, {"", 1, false, 0},   {"MS", 1, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t m = 99;
    EXPECT_EQ(wing_mode_from_text(c.text, c.n, &m), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(m, c.mode) << c.text << " " << c.n;
    }
  }
  // With stereo on, an even channel leads from the odd one below it (4 gives 3); odd channels, 0,
  // and any channel with stereo off are returned unchanged.
  EXPECT_EQ(wing_stereo_lead(4, true), 3u);
  EXPECT_EQ(wing_stereo_lead(3, true), 3u);
  EXPECT_EQ(wing_stereo_lead(4, false), 4u);
  EXPECT_EQ(wing_stereo_lead(0, true), 0u);
}

// Builds a short-form block: 0xDF, a big-endian 16-bit body length, then 10 bytes of 0x01 for
// parent, id and index, name "g", unit "dB", a 0, the kind byte, and the big-endian float bits of
// min and max plus the step count. The body is 29 bytes and the block 32.
std::vector<uint8_t> range_block(float mn, float mx, uint32_t count, uint8_t kind = 0x10) {
  std::vector<uint8_t> body(10, 0x01);
  for (uint8_t b :
       {uint8_t(1), uint8_t('g'), uint8_t(2), uint8_t('d'), uint8_t('B'), uint8_t(0), kind})
    body.push_back(b);
  auto be32 = [&body](uint32_t v) {
    for (int i = 3; i >= 0; --i) body.push_back(uint8_t(v >> (8 * i)));
  };
  uint32_t bits;
  std::memcpy(&bits, &mn, 4);
  be32(bits);
  std::memcpy(&bits, &mx, 4);
  be32(bits);
  be32(count);
  std::vector<uint8_t> block = {0xDF, uint8_t(body.size() >> 8), uint8_t(body.size())};
  block.insert(block.end(), body.begin(), body.end());
  return block;
}

// The step is (max - min) / (count - 1): (45.5 - -3.0) / 97 = 0.5.
TEST(WingRules, GainRangeBlock) {
  double mn = 0, mx = 0, st = 0;
  auto ok = range_block(-3.0f, 45.5f, 98);
  ASSERT_TRUE(parse_gain_range_block(ok.data(), ok.size(), &mn, &mx, &st));
  EXPECT_EQ(mn, -3.0);
  EXPECT_EQ(mx, 45.5);
  EXPECT_DOUBLE_EQ(st, 0.5);
  // The second block is the same 32 bytes long, so ok.size() fits it; its step is 60 / 120 = 0.5.
  EXPECT_TRUE(
      parse_gain_range_block(range_block(0, 60, 121, 0x20).data(), ok.size(), &mn, &mx, &st));

  struct Bad {
    const char* what;
    std::vector<uint8_t> b;
  };
  // One step leaves no interval; a span of 250 dB is over the 200 dB limit; kind 0x30 is not a
  // numeric kind.
  const Bad bad[] = {
      {"one step only", range_block(0, 10, 1)},
      {"max below min", range_block(10, 0, 5)},
      {"wider than 200 dB", range_block(-100, 150, 5)},
      {"not numeric", range_block(0, 10, 5, 0x30)},
      {"NaN", range_block(NAN, 10, 5)},
  };
  for (const Bad& c : bad)
    EXPECT_FALSE(parse_gain_range_block(c.b.data(), c.b.size(), &mn, &mx, &st)) << c.what;
  // Cut short at every length: never read past the end.
  for (size_t n = 0; n < ok.size(); ++n) {
    std::vector<uint8_t> cut(ok.begin(), ok.begin() + n);
    EXPECT_FALSE(parse_gain_range_block(cut.data(), cut.size(), &mn, &mx, &st)) << n;
  }
  // Text lengths that run past the end.
  auto overrun = ok;
  // Byte 13 is the name's length (body offset 10, after the 3-byte header) and byte 15 the unit's;
  // 250 points far past the block's end.
  overrun[13] = 250;
  EXPECT_FALSE(parse_gain_range_block(overrun.data(), overrun.size(), &mn, &mx, &st));
  overrun = ok;
  overrun[15] = 250;
  EXPECT_FALSE(parse_gain_range_block(overrun.data(), overrun.size(), &mn, &mx, &st));
}

// Who a definition describes, in both block forms: parent id, id, index and name.
TEST(WingRules, NodeDefinitionHeader) {
  // Parent id, then id, a 16-bit index of 3, the length-prefixed name "vph", a second
  // length-prefixed text, and two trailing bytes.
  std::vector<uint8_t> body = {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x03,
                               3,    'v',  'p',  'h',  2,    'P',  'h',  0x00, 0x40};
  std::vector<uint8_t> shortform = {0xDF, 0x00, uint8_t(body.size())};
  shortform.insert(shortform.end(), body.begin(), body.end());
  // The long form's header is 7 bytes against the short form's 3; both must yield the same fields.
  std::vector<uint8_t> longform = {0xDF, 0x00, 0x00, 0x00, 0x00, 0x00, uint8_t(body.size())};
  longform.insert(longform.end(), body.begin(), body.end());
  for (const auto& block : {shortform, longform}) {
    NodeDefinition d{};
    ASSERT_TRUE(parse_node_definition(block.data(), block.size(), &d)) << block.size();
    EXPECT_EQ(d.parent, 0x11223344u);
    EXPECT_EQ(d.id, 0xAABBCCDDu);
    EXPECT_EQ(d.index, 3u);
    EXPECT_STREQ(d.name, "vph");
    // Cut short anywhere inside the name: no definition, nothing read past the end.
    size_t name_end = block.size() - body.size() + 14;
    for (size_t n = 0; n < name_end; ++n)
      EXPECT_FALSE(parse_node_definition(block.data(), n, &d)) << n;
  }
  // The gain range reads the same layout.
  NodeDefinition g{};
  auto range = range_block(-3.0f, 45.5f, 98);
  ASSERT_TRUE(parse_node_definition(range.data(), range.size(), &g));
  EXPECT_STREQ(g.name, "g");

  struct Bad {
    const char* what;
    size_t at;  // payload offset of the name length
    uint8_t value;
  };
  // A length of 17 exceeds the longest node name accepted; a 0 at offset 11 puts a NUL as the
  // name's first byte.
  const Bad bad[] = {
      {"empty name", 10, 0}, {"name longer than a node name", 10, 17}, {"name with a NUL", 11, 0}};
  for (const Bad& c : bad) {
    auto b = shortform;
    // 3 is the short form's header length.
    b[3 + c.at] = c.value;
    b.resize(b.size() + 20, 'x');  // room enough for any length: only the name's rule refuses
    NodeDefinition d{};
    EXPECT_FALSE(parse_node_definition(b.data(), b.size(), &d)) << c.what;
  }
}

// Each leaf accepts only its own type tokens: "g" takes 0xD5 but not 0xD4, "$mute" takes up to
// 0x3F, and "mute" without '$' refuses 0xD5.
TEST(WingRules, LeafTokensAndNames) {
  struct Case {
    const char* leaf;
    uint8_t token;
    bool ok;
  };
  const Case cases[] = {
      {"g", 0xD5, true},      {"g", 0xD4, false},   {"g", 0x01, false},    {"vph", 0x00, true},
      {"vph", 0x01, true},    {"vph", 0x02, false}, {"mute", 0xD5, false}, {"$mute", 0x3F, true},
      {"$mute", 0x40, false}, {"$ha", 0x03, true},  {"name", 0xE5, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(leaf_accepts_token(c.leaf, c.token), c.ok) << c.leaf << " " << int(c.token);

  // "PATCH" alone or followed by a number is a placeholder; followed by a letter it is not.
  EXPECT_TRUE(is_placeholder_name("PATCH"));
  EXPECT_TRUE(is_placeholder_name("PATCH 12"));
  EXPECT_FALSE(is_placeholder_name("PATCH A"));
  EXPECT_FALSE(is_placeholder_name("Kick"));
  // A group token must be non-empty and have no '-'; seven characters ("TOOLONG") are too many.
  EXPECT_TRUE(is_group_token("LCL"));
  EXPECT_TRUE(is_group_token("A"));
  EXPECT_FALSE(is_group_token(""));
  EXPECT_FALSE(is_group_token("TOOLONG"));
  EXPECT_FALSE(is_group_token("L-1"));
}

// A hash of 0 is never stored, and the first entry for a hash stays. Lookups ignore case, and bank
// and leaf are cut to 7 characters, so a lookup with the cut names finds the entry.
TEST(WingNodeTable, LearnAndLookUp) {
  NodeHashTable t;
  EXPECT_EQ(t.learn(0, "LCL", 1, "g"), LearnResult::kIgnored);
  EXPECT_EQ(t.learn(0x10, "LCL", 1, "g"), LearnResult::kAdded);
  EXPECT_EQ(t.learn(0x10, "A", 2, "vph"), LearnResult::kKnown) << "an existing hash is left alone";
  EXPECT_EQ(t.learn(0x11, "verylongbank", 2, "verylongleaf"), LearnResult::kAdded);
  EXPECT_EQ(t.lookup("lcl", 1, "G"), 0x10u) << "without case";
  EXPECT_EQ(t.lookup("LCL", 2, "g"), 0u);
  EXPECT_EQ(t.lookup("verylon", 2, "verylon"), 0x11u) << "names kept to 7 characters";
  ASSERT_NE(t.find(0x11), nullptr);
  EXPECT_STREQ(t.find(0x11)->bank, "verylon");
  EXPECT_EQ(t.find(0x12), nullptr);
}

// The driver's table is shared by the whole process, so filling starts from whatever earlier tests
// left. Both extra learns are refused, including one with null names, yet the FULL line is logged
// once, naming the first refused leaf.
TEST(WingNodeTable, FullTableIsReportedOnce) {
  test::DriverRecorder rec;
  // The driver's own table: fill it to the brim, then two more.
  uint32_t base = 0xF0000000u;
  for (uint32_t i = node_table().size(); i < kNodeHashCapacity; ++i)
    node_hash_learn(base + i, "T", i, "x");
  EXPECT_EQ(node_table().size(), kNodeHashCapacity);
  node_hash_learn(0xE0000001u, "LCL", 9, "g");
  node_hash_learn(0xE0000002u, nullptr, 10, nullptr);
  EXPECT_EQ(node_table().size(), kNodeHashCapacity);
  EXPECT_EQ(node_table().find(0xE0000001u), nullptr);
  EXPECT_EQ(
      rec.count_containing("[bin] node-hash table is FULL (4096) - LCL 9/g and every new leaf"), 1);
  EXPECT_EQ(rec.count_containing("FULL"), 1);
}

}  // namespace
}  // namespace ks
