// End to end: session chunks. LV1 saves the live card's chunk with Kestrune's preamp values after
// Waves' text; Waves' module only ever sees its own text; stored values come back on decode.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim/lv1/scenario/lv1_scenario.h"

namespace ks::sim {
namespace {

// A block as the script writes it (newlines as "\n" for the stand-in).
std::string block(const std::map<int, std::string>& gain, const std::map<int, int>& phantom,
                  const std::map<int, int>& preamp, int count = 64) {
  // The list builds one comma-separated row with count entries, one per channel in ascending
  // order. A channel missing from the map gets the `none` text, a string value goes in as it
  // stands, and a number goes through std::to_string. For example, count 3 with {{1, "2.50"}} and
  // none "0.00" gives "0.00, 2.50, 0.00".
  auto list = [&](auto& m, const std::string& none) {
    std::string s;
    for (int ch = 0; ch < count; ++ch) {
      if (ch) s += ", ";
      auto it = m.find(ch);
      if (it == m.end())
        s += none;
      else if constexpr (std::is_same_v<std::decay_t<decltype(it->second)>, std::string>)
        s += it->second;
      else
        s += std::to_string(it->second);
    }
    return s;
  };
  return "kestrune:\\n  gain: [" + list(gain, "0.00") + "]\\n  phantom: [" + list(phantom, "0") +
         "]\\n  preamp: [" + list(preamp, "0") + "]\\n";
}

// This sets up two WING card boxes with their own MACs and callbacks. In the logs, b is device box
// #1, the card whose chunk gets Kestrune's values, and o is box #2, the card refused as "not the
// console's live card".
const char* kTwoWingCards =
    "factory \"$BUNDLE\"\n"
    "box b 11 2\nquery b WavesIOBoxGain g\nmac b 0a1b2c3d4e5f\ncallback g\n"
    "box o 11 5\nquery o WavesIOBoxGain go\nmac o 0a1b2c3d4e60\ncallback go\n";

TEST(LoaderChunks, TheLiveCardSavesItsValuesAfterWavesText) {
  struct Case {
    const char* waves_chunk;  // KS_WAVES_WING_CHUNK
    const char* waves_part;   // what precedes the block in LV1's chunk
    size_t waves_bytes;
  } cases[] = {
      {"waves-state: 1\\n", "waves-state: 1\\n", 15},
      {"abc", "abc\\n", 3},  // a newline goes between Waves' text and the block
      {"(null)", "", 0},     // Waves put nothing: the block alone
  };
  for (const Case& c : cases) {
    Scenario s("save");
    RunResult r =
        s.run(std::string("env KS_WAVES_WING_CHUNK \"") + c.waves_chunk + "\"\n" + kTwoWingCards +
              "gain g 3 12.5\nphantom g 3 1\ngain g 63 -2.25\n"
              "chunk-get b\nchunk-get o\n");
    ASSERT_TRUE(r.finished()) << c.waves_chunk;
    auto puts = r.journal.all("sink put [");
    ASSERT_EQ(puts.size(), 2u);
    // The chunk expected from box #1 is Waves' part, then a block with gains 12.50 on channel 3
    // and -2.25 on channel 63, 48 V on for channel 3, and every preamp entry 0.
    const std::string want =
        std::string(c.waves_part) + block({{3, "12.50"}, {63, "-2.25"}}, {{3, 1}}, {});
    EXPECT_EQ(puts[0]->text, "sink put [" + want + "]") << c.waves_chunk;
    // Not the live card: Waves' text as it is.
    const std::string plain = std::string(c.waves_chunk) == "(null)" ? "" : c.waves_chunk;
    EXPECT_EQ(puts[1]->text, "sink put [" + plain + "]");
    EXPECT_NE(s.log(1).find("[chunk] LV1 saved device box #1: Waves' " +
                            std::to_string(c.waves_bytes) + " bytes + Kestrune's preamp values\n"),
              std::string::npos);
    // Box #2 logs no save at all, so only box #1's chunk is extended.
    EXPECT_EQ(occurrences(s.log(1), "[chunk] LV1 saved device box #2"), 0);
  }
}

// The script does five chunk-sets: b and o with Waves' text followed by the block, x with the
// block alone, b with a block cut short to two gains, and b with an unreadable chunk. Waves'
// module must see only the text before "kestrune:" each time, or the chunk as LV1 gave it when it
// cannot be read.
TEST(LoaderChunks, WavesSeesItsOwnTextAndTheValuesGoToTheLiveCardOnly) {
  const std::string stored = block({{2, "30.00"}}, {{2, 1}}, {{2, 1}});
  Scenario s("load");
  RunResult r = s.run(std::string(kTwoWingCards) + "box x 11 3\nmac x 000000000001\n" +
                      "chunk-set b \"waves-state: 2\\n" + stored + "\"\n" +
                      "chunk-set o \"waves-state: 3\\n" + stored + "\"\n" + "chunk-set x \"" +
                      stored + "\"\n" +
                      "chunk-set b \"waves-state: 4\\nkestrune:\\n  gain: [1.00, 2.00]\\n\"\n"
                      "chunk-set b -unreadable\n"
                      "read g 2\n");
  ASSERT_TRUE(r.finished());
  auto seen = r.journal.all("set_chunk self=");
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_NE(seen[0]->text.find("text=[waves-state: 2\\n]"), std::string::npos) << seen[0]->text;
  EXPECT_NE(seen[1]->text.find("text=[waves-state: 3\\n]"), std::string::npos);
  EXPECT_NE(seen[2]->text.find("text=[]"), std::string::npos);  // a chunk that is only the block
  EXPECT_NE(seen[3]->text.find("text=[waves-state: 4\\n]"), std::string::npos);
  EXPECT_NE(seen[4]->text.find("text=[(unreadable)]"),
            std::string::npos);  // passed on as LV1 gave it
  // The refusal for box #3, x, appears in log(2), not in log(1).
  const std::string wing = s.log(1), x32 = s.log(2);
  EXPECT_NE(wing.find("[chunk] LV1 set_chunk: "), std::string::npos);
  // No module is running in this run, so b's stored values are logged and dropped.
  EXPECT_NE(
      wing.find(
          "[chunk] session preamp values arrived while the wing module is not running - not applied\n"),
      std::string::npos);
  EXPECT_NE(
      wing.find(
          "[chunk] session preamp values for device box #2 not applied: not the console's live card\n"),
      std::string::npos);
  EXPECT_NE(
      x32.find(
          "[chunk] session preamp values for device box #3 not applied: an OFFLINE device in LV1\n"),
      std::string::npos);
  // The shortened block, with two gains and no other rows, is reported as unusable.
  EXPECT_NE(wing.find("[chunk] device box #1: Kestrune's values in the chunk are unusable ("),
            std::string::npos);
  EXPECT_NE(
      wing.find("[chunk] device box #1: LV1's chunk is unreadable - handed to Waves as it is\n"),
      std::string::npos);
  // Loading a session does not change the caches.
  EXPECT_TRUE(r.journal.has("read g ch=2 gain=0.00 48v=0"));
}

// LV1 handing over no text at all: every entry gives Waves an empty text, never a null one, and
// slot 2 strips the block as the others do.
TEST(LoaderChunks, NoTextReachesWavesAsAnEmptyText) {
  // The op2 entry given this text must hand Waves only "waves-state: 6", with the block stripped.
  const std::string stored = "waves-state: 6\\n" + block({{2, "30.00"}}, {{2, 1}}, {{2, 1}});
  Scenario s("nulltext");
  // KS_WAVES_WING_ANSWERS makes Waves' module answer the chunk-info query, so info becomes a
  // decoder that the script can call.
  RunResult r =
      s.run(std::string("env KS_WAVES_WING_ANSWERS WavesIOMChunkInfoSupport\n") + kTwoWingCards +
            "query b WavesIOMChunkInfoSupport info\n"
            "chunk-set b -null\ndecode info -null\ninfo-op2 info -null\n"
            "info-op2 info \"" +
            stored + "\"\n");
  ASSERT_TRUE(r.finished());
  const JournalLine* set = r.journal.first("set_chunk self=");
  ASSERT_NE(set, nullptr);
  EXPECT_NE(set->text.find("text=[]"), std::string::npos) << set->text;
  const JournalLine* decode = r.journal.first("decoder decode self=");
  ASSERT_NE(decode, nullptr);
  EXPECT_NE(decode->text.find("text=[] "), std::string::npos) << decode->text;
  auto op2 = r.journal.all("decoder op2 self=");
  ASSERT_EQ(op2.size(), 2u);
  EXPECT_NE(op2[0]->text.find("text=[] a=33 b=44"), std::string::npos) << op2[0]->text;
  EXPECT_NE(op2[1]->text.find("text=[waves-state: 6\\n] a=33 b=44"), std::string::npos)
      << op2[1]->text;
  EXPECT_TRUE(r.journal.has("info-op2 info -> d2"));
  // A null decode text yields no values at all.
  EXPECT_EQ(r.journal.count("decode-sink "), 0);  // no text, no values
  const std::string wing = s.log(1);
  EXPECT_NE(wing.find("[chunk] LV1 set_chunk: 0 bytes: (null)\n"), std::string::npos) << wing;
  EXPECT_NE(wing.find("[chunk] LV1 decodes: 0 bytes: (null)\n"), std::string::npos) << wing;
  EXPECT_EQ(wing.find("unreadable"), std::string::npos) << wing;
}

TEST(LoaderChunks, DecodeFeedsLv1TheStoredValuesOfPreampChannels) {
  // Gains are stored for channels 2, 5 and 9, 48 V for 5 and 9, and the preamp flag only for 2 and
  // 5. Only the flagged channels are fed to LV1: 2 gains, and 2 48 V entries, because channel 2's
  // phantom defaults to 0 and is fed as off.
  const std::string stored = "waves-state: 5\\n" + block({{2, "30.00"}, {5, "-4.50"}, {9, "7.00"}},
                                                         {{5, 1}, {9, 1}}, {{2, 1}, {5, 1}});
  struct Case {
    const char* answers;
    const char* sink;
    int gains, phantoms;
    const char* result;
  } cases[] = {
      {"WavesIOMChunkInfoSupport", "full", 2, 2, "-> d1"},
      {"WavesIOMChunkInfoSupport", "half", 2, 0, "-> d1"},
      {"", "full", 2, 2, "-> 0"},
  };
  for (const Case& c : cases) {
    Scenario s("decode");
    RunResult r =
        s.run(std::string("env KS_WAVES_WING_ANSWERS \"") + c.answers + "\"\n" + kTwoWingCards +
              "query b WavesIOMChunkInfoSupport info\nquery o WavesIOMChunkInfoSupport oinfo\n"
              "decode info \"" +
              stored + "\" " + c.sink +
              "\n"
              "decode oinfo \"" +
              stored + "\"\n");
    ASSERT_TRUE(r.finished()) << c.answers << c.sink;
    // The decoder line from Waves is checked only when Waves' module answers the query.
    if (*c.answers) {
      const JournalLine* w = r.journal.first("decoder decode self=");
      ASSERT_NE(w, nullptr);
      EXPECT_NE(w->text.find("text=[waves-state: 5\\n] "), std::string::npos) << w->text;
      EXPECT_NE(w->text.find(" n=7"), std::string::npos);
    }
    EXPECT_EQ(r.journal.count("decode-sink gain"), c.gains) << c.sink;
    EXPECT_EQ(r.journal.count("decode-sink 48v"), c.phantoms) << c.sink;
    EXPECT_TRUE(r.journal.has("decode-sink gain mac=0a:1b:2c:3d:4e:5f ch=5 db=-4.50"));
    if (c.phantoms) {
      EXPECT_TRUE(r.journal.has("decode-sink 48v mac=0a:1b:2c:3d:4e:5f ch=5 on=1"));
    }
    // Channel 9 has a gain and 48 V stored but no preamp flag, so nothing for it reaches LV1.
    EXPECT_FALSE(r.journal.has("ch=9"));  // no preamp there
    EXPECT_TRUE(r.journal.has(std::string("decode info ") + c.result));
    EXPECT_NE(s.log(1).find("[chunk] LV1 decodes: "), std::string::npos);
  }
}

// The first scene names inputs 1, 2 and 70 with a count of 3; no module is running, so 0 of 3
// channels are applied. The second scene holds only Waves' text and is logged as having no
// Kestrune values. The third scene, on box #2, is refused as not the live card.
TEST(LoaderChunks, SceneRecallWithoutAModuleAppliesNothing) {
  Scenario s("scene");
  RunResult r = s.run(
      std::string(kTwoWingCards) +
      "query b WavesChannelsChunkSupport ch\nquery o WavesChannelsChunkSupport och\n" +
      "scene ch 1,2,70 3 \"" + block({{2, "9.00"}}, {}, {{2, 1}}) + "\"\n" +
      "scene ch -null 64 \"waves only\"\n" + "scene och -null 64 \"" + block({}, {}, {}) + "\"\n");
  ASSERT_TRUE(r.finished());
  const std::string wing = s.log(1);
  EXPECT_NE(wing.find("[chunk] scene recall, inputs 1 2 70: "), std::string::npos);
  EXPECT_NE(wing.find("[chunk] scene recall: 0 of 3 channel(s) applied to the console\n"),
            std::string::npos);
  EXPECT_NE(
      wing.find(
          "[chunk] scene recall: the chunk has no Kestrune values (saved before Kestrune 3) - nothing to apply\n"),
      std::string::npos);
  EXPECT_NE(
      wing.find(
          "[chunk] scene recall for device box #2 not applied: not the console's live card\n"),
      std::string::npos);
}

}  // namespace
}  // namespace ks::sim
