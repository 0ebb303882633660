// The session block: writing, stripping and reading it back, damaged and hostile chunks, and
// independence from the process's locale.
#include "loader/session_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace ks {
namespace {

// Holds one value per channel in the same shapes that format_chunk_block takes, so a test can
// build a block and compare what parse_chunk_block reads back.
struct Values {
  double gain[kChannels];
  uint8_t phantom[kChannels];
  uint32_t preamp[kChannels];
};

// A spread of real-looking values: negative, zero, two decimals, the limits.
Values sample_values() {
  Values v{};
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    // The offsets cover the range in steps of hundredths. For example, ch 5 gives 1585 - 1200 =
    // 385, which is 3.85.
    v.gain[ch] = double(int(ch * 317 % 7300) - 1200) / 100.0;  // -12.00 .. 60.99
    // Phantom is 1 on channels 0, 3, 6 and so on, and preamp is 0 on channels 4, 9, 14 and so on.
    // DamagedChunks checks phantom[3] == 1 and preamp[4] == 0 against these.
    v.phantom[ch] = ch % 3 == 0;
    v.preamp[ch] = ch % 5 != 4;
  }
  v.gain[0] = 0.0;
  v.gain[1] = -0.5;
  // The block writes this limit as 200.00, as RoundTripsAllChannels asserts, so the first five
  // items pin zero, a negative fraction, both limits and the smallest step.
  v.gain[2] = kChunkGainLimit;
  v.gain[3] = -kChunkGainLimit;
  v.gain[4] = 0.01;
  // The last channel gets a value that appears nowhere else. Later tests read it to prove that the
  // whole list, up to its closing bracket, was parsed.
  v.gain[63] = 45.25;
  return v;
}

// format_chunk_block returns the length it wrote. A return of 0 marks a failure, such as a buffer
// that is too small, so any test that builds a block also checks for that.
std::string block_of(const Values& v) {
  char buf[kChunkBlockMax];
  size_t n = format_chunk_block(v.gain, v.phantom, v.preamp, buf, sizeof buf);
  EXPECT_GT(n, 0u);
  return std::string(buf, n);
}

// The numbers of one list line, split at ", ".
std::vector<std::string> list_items(const std::string& block, const std::string& key) {
  // This assumes the key exists and that its list is bracketed. Only ", " separates items, so
  // hand-edited separators such as tabs are not split here.
  size_t at = block.find(key);
  size_t open = block.find('[', at);
  size_t close = block.find(']', open);
  std::vector<std::string> items;
  std::string body = block.substr(open + 1, close - open - 1);
  for (size_t from = 0;;) {
    size_t comma = body.find(", ", from);
    // On the last item, comma is npos, so substr runs to the end of the body.
    items.push_back(body.substr(from, comma - from));
    if (comma == std::string::npos) break;
    from = comma + 2;
  }
  return items;
}

TEST(SessionBlock, RoundTripsAllChannels) {
  Values v = sample_values();
  std::string block = block_of(v);

  ASSERT_EQ(block.rfind("kestrune:\n  gain: [0.00, -0.50, 200.00, -200.00, 0.01, ", 0), 0u)
      << block;
  ASSERT_EQ(block.back(), '\n');
  // The tag line plus one line each for gain, phantom and preamp, each ending in a newline.
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 4);
  EXPECT_EQ(list_items(block, "  gain: ").size(), 64u);
  EXPECT_EQ(list_items(block, "  phantom: ").size(), 64u);
  EXPECT_EQ(list_items(block, "  preamp: ").size(), 64u);

  std::string saved;
  ASSERT_TRUE(compose_saved_chunk("<waves state=\"1\"/>", block, saved));
  ParsedChunkBlock p;
  // The parser finds the block after Waves' text inside the full saved chunk, not only in a bare
  // block.
  parse_chunk_block(saved, p);
  ASSERT_TRUE(p.present) << p.problem;
  EXPECT_EQ(p.dropped, 0u);
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    // Exact equality holds because two-decimal text must parse to the same double that the
    // division by 100.0 produced.
    EXPECT_EQ(p.gain[ch], v.gain[ch]) << ch;
    EXPECT_EQ(p.phantom[ch], v.phantom[ch]) << ch;
    EXPECT_EQ(p.preamp[ch], v.preamp[ch]) << ch;
  }
  std::string waves;
  ASSERT_TRUE(strip_chunk_block(saved, waves));
  // Stripping returns Waves' text with the newline that compose_saved_chunk added before the
  // block.
  EXPECT_EQ(waves, "<waves state=\"1\"/>\n");
}

// A chunk the loader saved, loaded and saved again, is the same chunk byte for byte: Waves gets
// back its own text, and the values read format to the same block.
TEST(SessionBlock, TheLoadersOwnChunksRoundTripByteForByte) {
  const Values v = sample_values();
  const std::string block = block_of(v);
  for (const std::string& waves :
       {std::string(), std::string("<w/>"), std::string("<w/>\n"), std::string("a\r\nb\r\n"),
        std::string("gain: [1] phantom: kestrune \n")}) {
    std::string saved;
    ASSERT_TRUE(compose_saved_chunk(waves, block, saved));
    std::string back;
    ASSERT_TRUE(strip_chunk_block(saved, back));
    // Compose adds a newline only when Waves' text is non-empty and lacks a final newline, so that
    // is the only change stripping may show.
    EXPECT_EQ(back, waves.empty() || waves.back() == '\n' ? waves : waves + "\n");
    ParsedChunkBlock p;
    parse_chunk_block(saved, p);
    ASSERT_TRUE(p.present) << waves;
    uint8_t phantom[kChannels];
    // format_chunk_block takes its flags as bytes, so the parsed flags are copied into a byte
    // array before re-formatting.
    for (uint32_t ch = 0; ch < kChannels; ++ch) phantom[ch] = uint8_t(p.phantom[ch]);
    char again[kChunkBlockMax];
    const size_t n = format_chunk_block(p.gain, phantom, p.preamp, again, sizeof again);
    std::string resaved;
    // Composing again from the stripped text must not add a second newline, or the byte-for-byte
    // comparison fails.
    ASSERT_TRUE(compose_saved_chunk(back, std::string_view(again, n), resaved));
    EXPECT_EQ(resaved, saved) << waves;
  }
}

// Every hundredth from -200 to +200 is written exactly as the C library's "%.2f" writes it in the
// "C" locale, and reads back as the same double.
TEST(SessionBlock, NumbersMatchCLocaleFormatting) {
  // The reference text below comes from snprintf, which only matches the block's fixed format in
  // the "C" locale.
  ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  Values v{};
  // Each pass fills channel ch with h + ch hundredths, covering 64 consecutive values. Stepping h
  // by 64 therefore reaches every hundredth: h = 19936 covers up to 199.99, and the last pass, h =
  // 20000, clamps every channel to 200.00.
  for (int h = -20000; h <= 20000; h += 64) {
    for (uint32_t ch = 0; ch < kChannels; ++ch)
      v.gain[ch] = double(std::min(h + int(ch), 20000)) / 100.0;
    std::vector<std::string> items = list_items(block_of(v), "  gain: ");
    ASSERT_EQ(items.size(), 64u);
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
      char want[32];
      std::snprintf(want, sizeof want, "%.2f", v.gain[ch]);
      ASSERT_EQ(items[ch], want) << "h=" << h + int(ch);
    }
    ParsedChunkBlock p;
    parse_chunk_block(block_of(v), p);
    ASSERT_TRUE(p.present);
    for (uint32_t ch = 0; ch < kChannels; ++ch)
      ASSERT_EQ(p.gain[ch], v.gain[ch]) << "h=" << h + int(ch);
  }
}

// Any non-finite gain, or any gain beyond the limit, is written as 0.00 and its preamp flag as 0,
// so loading the block cannot recall it.
TEST(SessionBlock, WritesUnusableGainsAsNotRecallable) {
  Values v = sample_values();
  v.gain[10] = NAN;
  v.gain[11] = INFINITY;
  v.gain[12] = -INFINITY;
  v.gain[13] = 1e300;
  v.gain[14] = kChunkGainLimit + 0.01;
  v.phantom[20] = 7;  // any non-zero flag is stored as 1
  std::string block = block_of(v);
  std::vector<std::string> gains = list_items(block, "  gain: ");
  std::vector<std::string> pre = list_items(block, "  preamp: ");
  for (int ch = 10; ch <= 14; ++ch) {
    EXPECT_EQ(gains[ch], "0.00") << ch;
    EXPECT_EQ(pre[ch], "0") << ch << ": a damaged gain must never be recalled";
  }
  EXPECT_EQ(list_items(block, "  phantom: ")[20], "1");
  EXPECT_EQ(block.find("nan"), std::string::npos);
  EXPECT_EQ(block.find("inf"), std::string::npos);

  // A missing object writes zeros; a buffer too small writes nothing.
  char buf[kChunkBlockMax];
  // Null arrays stand for a missing object: every item is written as zero, and the call still
  // succeeds.
  ASSERT_GT(format_chunk_block(nullptr, nullptr, nullptr, buf, sizeof buf), 0u);
  for (const char* key : {"  gain: ", "  phantom: ", "  preamp: "})
    for (const std::string& item : list_items(buf, key))
      EXPECT_TRUE(item == "0.00" || item == "0") << item;
  // A buffer one byte short of kChunkBlockMax is too small for these values. The call returns 0
  // and leaves an empty string rather than a truncated block.
  EXPECT_EQ(format_chunk_block(v.gain, v.phantom, v.preamp, buf, kChunkBlockMax - 1), 0u);
  EXPECT_EQ(buf[0], '\0');
}

// One list of 64 numbers whose first item is the token under test.
double first_number(const std::string& token, bool* ok) {
  // The token is the first of 64 items, so a token that reads as two numbers gives 65 items. That
  // still succeeds, while a token that stops the scan leaves too few.
  std::string list = "  gain: [" + token;
  for (int i = 1; i < 64; ++i) list += ", 0";
  list += "]";
  double out[kChannels];
  *ok = parse_chunk_list(list, "gain:", out);
  return out[0];
}

TEST(SessionBlock, ReadsDecimalNumbersAsTheCLocaleDoes) {
  struct Case {
    const char* token;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"12.5", true, 12.5},
      {"-3.25", true, -3.25},
      {"+1", true, 1.0},
      {".5", true, 0.5},
      {"5.", true, 5.0},
      {"007.10", true, 7.1},
      {"0.125", true, 0.125},
      {"-0.125", true, -0.125},
      {"-0", true, 0.0},
      {"99999999999999999999", true, 99999999999999999999.0},
      {"-5e-1", true, -0.5},
      {"1E+2", true, 100.0},
      {"2.5e1", true, 25.0},
      {"1e400", true, INFINITY},  // too large: kept out of range, dropped by the block
      {"-1e400", true, -INFINITY},
      {"1e-400", true, 0.0},
      {"\t7", true, 7.0},  // C's blanks before a number
      {" \t -2.5", true, -2.5},
      {"\n3", true, 3.0},
      {"1,5", true, 1.0},    // "1" then "5": 65 numbers
      {"1.5.5", true, 1.5},  // "1.5" then ".5"
      {"12-3", true, 12.0},  // "12" then "-3"
      {"1e", false, 0},      // "1", then "e" is not a number: 1 of 64
      {"nan", false, 0},
      {"inf", false, 0},
      {"infinity", false, 0},
      {"NaN", false, 0},
      {"-", false, 0},
      {"- 2", false, 0},
      {".", false, 0},
      {"e5", false, 0},
      {"0x10", false, 0},  // "0" then "x10"
      {"", false, 0},
  };
  for (const Case& c : cases) {
    bool ok = false;
    double v = first_number(c.token, &ok);
    EXPECT_EQ(ok, c.ok) << "'" << c.token << "'";
    if (ok && c.ok) {
      EXPECT_EQ(v, c.value) << "'" << c.token << "'";
      // "-0" and underflowing values such as "1e-400" must come back as positive zero.
      EXPECT_FALSE(std::signbit(v) && v == 0.0) << "'" << c.token << "' reads as negative zero";
    }
  }
}

// A valid saved chunk, then one edit to it; what LV1's module and Waves get.
struct Damage {
  // found means the tag was seen. present means the block was complete and its values may be
  // applied.
  const char* name;
  std::function<std::string(std::string)> edit;
  bool found, present;
  std::string waves;  // what Waves must receive
};

// Expecting a match keeps a case whose pattern has drifted from the block from quietly testing the
// intact chunk.
std::string replace_first(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(SessionBlock, DamagedChunks) {
  const std::string waves = "<waves>\n  <box id=\"3\"/>\n</waves>";
  Values v = sample_values();
  const std::string block = block_of(v);
  // This is the layout compose_saved_chunk produces: Waves' text, one newline, then the block.
  const std::string saved = waves + "\n" + block;
  const std::string waves_nl = waves + "\n";

  const Damage cases[] = {
      {"intact", [](std::string s) { return s; }, true, true, waves_nl},
      {"no block", [&](std::string) { return waves; }, false, false, waves},
      {"only the block", [&](std::string) { return block; }, true, true, ""},
      {"only the tag", [](std::string) { return std::string("kestrune:"); }, true, false, ""},
      {"cut inside the gain list", [&](std::string s) { return s.substr(0, waves.size() + 40); },
       true, false, waves_nl},
      {"cut before the preamp list", [](std::string s) { return s.substr(0, s.find("  preamp:")); },
       true, false, waves_nl},
      {"63 gains", [](std::string s) { return replace_first(s, "[0.00, -0.50, ", "[-0.50, "); },
       true, false, waves_nl},
      {"65 gains", [](std::string s) { return replace_first(s, "45.25]", "45.25, 99.00]"); }, true,
       true, waves_nl},
      {"nan gain", [](std::string s) { return replace_first(s, "-0.50", "nan"); }, true, false,
       waves_nl},
      {"inf gain", [](std::string s) { return replace_first(s, "-0.50", "inf"); }, true, false,
       waves_nl},
      {"exponent", [](std::string s) { return replace_first(s, "-0.50", "-5e-1"); }, true, true,
       waves_nl},
      {"blanks and tabs between numbers",
       [](std::string s) { return replace_first(s, "[0.00, -0.50, ", "[ \t0.00,\t -0.50 , "); },
       true, true, waves_nl},
      {"missing phantom key",
       [](std::string s) { return replace_first(s, "phantom:", "phantasm:"); }, true, false,
       waves_nl},
      {"list on the next line",
       [](std::string s) { return replace_first(s, "preamp: [", "preamp:\n  ["); }, true, true,
       waves_nl},
      {"list wrapped over lines",
       [](std::string s) { return replace_first(s, ", 45.25]", ",\n    45.25]"); }, true, true,
       waves_nl},
      {"lines not indented",
       [](std::string s) {
         // Both the phantom and preamp lines lose their indent in the same case.
         return replace_first(replace_first(s, "  phantom: [", "phantom: ["), "  preamp: [",
                              "preamp: [");
       },
       true, true, waves_nl},
      {"text after the last list on its line",
       [](std::string s) { return s.substr(0, s.size() - 1) + " # end\n<tail/>"; }, true, true,
       waves_nl + "<tail/>"},
      {"tag inside a line",
       [&](std::string s) { return replace_first(s, "\nkestrune:", " kestrune:"); }, true, true,
       waves + " kestrune:" + block.substr(9)},  // Waves' text is only ever cut at a line start
      {"keys in another order",
       [&](std::string) {
         // The lists are rebuilt in the order preamp, phantom, gain after a fresh tag, to show
         // that the keys are matched by name and not by position.
         size_t g = block.find("  gain:"), p = block.find("  phantom:"),
                q = block.find("  preamp:");
         return waves + "\nkestrune:\n" + block.substr(q) + block.substr(p, q - p) +
                block.substr(g, p - g);
       },
       true, true, waves_nl},
      {"no tag in the text, only a look-alike",
       [&](std::string s) { return replace_first(s, "\nkestrune:", "\nKestrune:"); }, false, false,
       waves + "\nKestrune:\n" + block.substr(10)},
      {"block twice", [&](std::string s) { return s + block; }, true, true, waves_nl},
      {"block in the middle", [&](std::string s) { return s + "<tail/>\n"; }, true, true,
       waves_nl + "<tail/>\n"},
      {"CRLF line ends",
       [&](std::string s) {
         // Every LF becomes CRLF. Stripping must keep Waves' own line ends, including the CRLF
         // just before the tag.
         std::string out;
         for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return out;
       },
       true, true, "<waves>\r\n  <box id=\"3\"/>\r\n</waves>\r\n"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    std::string chunk = c.edit(saved);
    ParsedChunkBlock p;
    parse_chunk_block(chunk, p);
    EXPECT_EQ(p.found, c.found);
    EXPECT_EQ(p.present, c.present) << (p.problem ? p.problem : "");
    // A problem text is set exactly when a tag was found but the block could not be used.
    EXPECT_EQ(p.problem != nullptr, c.found && !c.present);
    if (p.present) {
      EXPECT_EQ(p.gain[63], 45.25);
      EXPECT_EQ(p.preamp[4], 0u);
      EXPECT_EQ(p.phantom[3], 1u);
    } else {
      // When the block is not present, every preamp flag is 0, so nothing from a broken block
      // reaches the console.
      for (uint32_t ch = 0; ch < kChannels; ++ch)
        ASSERT_EQ(p.preamp[ch], 0u) << "nothing may be applied";
    }
    std::string got;
    ASSERT_TRUE(strip_chunk_block(chunk, got));
    EXPECT_EQ(got, c.waves);
  }
}

TEST(SessionBlock, OutOfRangeStoredGainsAreDroppedPerChannel) {
  Values v = sample_values();
  std::string chunk = block_of(v);
  // Channel 1 has preamp 1, so its over-limit gain counts as dropped. Channel 4 has preamp 0, so
  // its oversized gain is zeroed without being counted.
  chunk = replace_first(chunk, "[0.00, -0.50, ", "[0.00, 500.00, ");               // ch 1, preamp 1
  chunk = replace_first(chunk, ", 0.01, ", ", 123456789012345678901234567890, ");  // ch 4, preamp 0
  ParsedChunkBlock p;
  parse_chunk_block(chunk, p);
  ASSERT_TRUE(p.present) << p.problem;
  EXPECT_EQ(p.dropped, 1u) << "only channels that would have been applied are counted";
  EXPECT_EQ(p.gain[1], 0.0);
  EXPECT_EQ(p.preamp[1], 0u);
  EXPECT_EQ(p.gain[4], 0.0);
  EXPECT_EQ(p.gain[63], 45.25);
  EXPECT_EQ(p.preamp[63], 1u);

  // Flags read any non-zero number as 1.
  chunk = replace_first(block_of(v), "phantom: [1, ", "phantom: [2, ");
  parse_chunk_block(chunk, p);
  ASSERT_TRUE(p.present);
  EXPECT_EQ(p.phantom[0], 1u);
}

TEST(SessionBlock, ComposeAddsOneNewlineAndReplacesAStaleBlock) {
  Values v = sample_values();
  std::string block = block_of(v);
  struct Case {
    std::string waves, want_prefix;
  };
  const Case cases[] = {
      {"", ""},
      {"<w/>", "<w/>\n"},
      {"<w/>\n", "<w/>\n"},
      {"<w/>\n" + block_of(Values{}),
       "<w/>\n"},  // Waves handed back an old block: it must not come first
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(compose_saved_chunk(c.waves, block, out));
    EXPECT_EQ(out, c.want_prefix + block) << "'" << c.waves << "'";
    ParsedChunkBlock p;
    parse_chunk_block(out, p);
    ASSERT_TRUE(p.present);
    EXPECT_EQ(p.gain[63], 45.25);
  }
  std::string out;
  ASSERT_TRUE(strip_chunk_block(chunk_text(nullptr), out));
  EXPECT_EQ(out, "");
}

// LV1's process may run with a comma-decimal C library locale; the block must not notice.
TEST(SessionBlock, IgnoresTheProcessLocale) {
  // The destructor puts the locale back even when an assertion or a skip leaves the test early.
  struct BackToC {
    ~BackToC() { std::setlocale(LC_ALL, "C"); }
  } back_to_c;
  const char* set = nullptr;
  // Windows and POSIX locale names are tried in order, and the first one that setlocale accepts is
  // kept.
  for (const char* name :
       {"German_Germany.1252", "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
    if ((set = std::setlocale(LC_ALL, name)) != nullptr) break;
  }
#ifdef _WIN32
  ASSERT_NE(set, nullptr) << "a comma-decimal locale exists on Windows";
#else
  if (!set) GTEST_SKIP() << "no comma-decimal locale installed on this host";
#endif
  char probe[16];
  // The probe confirms that the chosen locale really writes a decimal comma before the block is
  // tested under it.
  std::snprintf(probe, sizeof probe, "%.2f", 1.5);
  EXPECT_STREQ(probe, "1,50") << "the locale really uses a decimal comma";

  Values v = sample_values();
  std::string block = block_of(v);
  ParsedChunkBlock p;
  parse_chunk_block(block, p);
  EXPECT_EQ(block.rfind("kestrune:\n  gain: [0.00, -0.50, 200.00, ", 0), 0u);
  ASSERT_TRUE(p.present);
  for (uint32_t ch = 0; ch < kChannels; ++ch) EXPECT_EQ(p.gain[ch], v.gain[ch]) << ch;
}

// Random edits of a saved chunk: nothing reads out of bounds (the sanitizers watch), a block that
// reads as present holds only values that may be applied, and Waves never sees a block.
TEST(SessionBlock, SurvivesRandomDamage) {
  const std::string saved = "<waves/>\n" + block_of(sample_values()) + "<tail/>";
  std::mt19937 rng(20261210);
  // The alphabet holds the block's own characters, so random edits tend to produce nearly valid
  // text. The minus one leaves out the terminating NUL.
  const char alphabet[] = "kestrune:gainphtompr[], .-0123456789\n\r ";
  for (int round = 0; round < 4000; ++round) {
    std::string chunk = saved;
    int edits = 1 + int(rng() % 6);
    // Each round applies one to six edits. Once the chunk is emptied, no further edit is
    // attempted.
    for (int e = 0; e < edits && !chunk.empty(); ++e) {
      size_t at = rng() % chunk.size();
      // The three kinds of edit are: replace one byte, erase up to 8 bytes, or cut the chunk off
      // at that point.
      switch (rng() % 3) {
        case 0: chunk[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        case 1: chunk.erase(at, 1 + rng() % 8); break;
        default: chunk.resize(at); break;
      }
    }
    ParsedChunkBlock p;
    parse_chunk_block(chunk, p);
    if (p.present) {
      for (uint32_t ch = 0; ch < kChannels; ++ch) {
        ASSERT_TRUE(std::isfinite(p.gain[ch]) && std::fabs(p.gain[ch]) <= kChunkGainLimit) << chunk;
        ASSERT_LE(p.phantom[ch], 1u);
        ASSERT_LE(p.preamp[ch], 1u);
      }
    }
    std::string waves;
    ASSERT_TRUE(strip_chunk_block(chunk, waves));
    // After stripping, the tag may neither open the text nor appear at the start of any line.
    ASSERT_FALSE(waves.starts_with(kChunkBlockTag) || waves.find("\nkestrune:") != waves.npos)
        << "stripped text still holds a block:\n"
        << waves;
  }

  // A huge chunk with a block cut off at its very end.
  std::string big(1 << 20, 'x');
  // The block is cut off in the middle of a number at the very end of a 1 MiB chunk.
  big += "\nkestrune:\n  gain: [1.00, 2.";
  ParsedChunkBlock p;
  parse_chunk_block(big, p);
  EXPECT_TRUE(p.found);
  EXPECT_FALSE(p.present);
  std::string waves;
  ASSERT_TRUE(strip_chunk_block(big, waves));
  // Only the block goes: the 1 MiB of filler and the newline before the tag stay with Waves' text.
  EXPECT_EQ(waves.size(), (size_t(1) << 20) + 1);
}

}  // namespace
}  // namespace ks
