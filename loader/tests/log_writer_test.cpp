// The log queue and writer behind the loader's logs: every line handed over is written once, in
// order per file; a full queue refuses without waiting and the caller's own line then goes out
// behind everything queued before it, or, from one of LV1's threads, is counted and reported by
// one line once there is room; batches keep the rotation rule line by line.
#include "loader/log_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ks {
namespace {

// Files in memory: what each channel holds, every write as it came, rotations.
class MemoryFiles final : public LogFiles {
public:
  bool ready(int channel) override {
    ++readies;
    if (fail_open) return false;
    if (log_needs_rotation(count[channel])) {
      rotated[channel] = text[channel];
      text[channel].clear();
      count[channel] = 0;
      ++rotations;
    }
    return true;
  }
  uint64_t bytes(int channel) override { return count[channel]; }
  void write(int channel, const char* data, size_t n) override {
    text[channel].append(data, n);
    count[channel] += n;
    ++writes;
  }
  std::string text[kLogChannels], rotated[kLogChannels];
  uint64_t count[kLogChannels] = {};
  int writes = 0, readies = 0, rotations = 0;
  bool fail_open = false;
};

bool hand(BasicLogWriter<8>& w, int channel, const std::string& line) {
  return w.hand_over(channel, line.data(), line.size());
}

// The log thread: drains under the writers' lock until done.
std::thread log_thread(BasicLogWriter<8>& w, std::mutex& writers, std::atomic<bool>& done) {
  return std::thread([&] {
    while (!done.load()) {
      {
        std::lock_guard<std::mutex> g(writers);
        w.drain(false);
      }
      std::this_thread::yield();
    }
  });
}

TEST(LogWriter, LinesLeaveInOrderPerChannelInOneWriteEach) {
  MemoryFiles files;
  BasicLogWriter<8> w(files);
  ASSERT_TRUE(hand(w, 1, "a1\n"));
  ASSERT_TRUE(hand(w, 1, "a2\n"));
  ASSERT_TRUE(hand(w, 2, "x1\n"));
  ASSERT_TRUE(hand(w, 1, "a3\n"));
  EXPECT_FALSE(w.idle());
  w.drain(false);
  EXPECT_TRUE(w.idle());
  EXPECT_EQ(files.text[1], "a1\na2\na3\n");
  EXPECT_EQ(files.text[2], "x1\n");
  EXPECT_EQ(files.writes, 3) << "a1+a2, x1, a3";
  // Lines for no channel are dropped without touching a file.
  ASSERT_TRUE(hand(w, 3, "nowhere\n"));
  ASSERT_TRUE(hand(w, -1, "nowhere\n"));
  w.drain(false);
  EXPECT_EQ(files.writes, 3);
}

TEST(LogWriter, AFullQueueRefusesAndTheCallersLineGoesOutBehindTheQueuedOnes) {
  MemoryFiles files;
  BasicLogWriter<8> w(files);
  // The log thread is stalled: nobody drains.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(w.queued(), size_t(i));
    ASSERT_TRUE(hand(w, 0, "q" + std::to_string(i) + "\n")) << i;
  }
  EXPECT_FALSE(hand(w, 0, "late\n")) << "full: refused at once";
  EXPECT_EQ(w.queued(), 8u);
  EXPECT_EQ(files.writes, 0);
  w.write_now(0, "late\n", 5);
  EXPECT_EQ(files.text[0], "q0\nq1\nq2\nq3\nq4\nq5\nq6\nq7\nlate\n");
  EXPECT_TRUE(w.idle());
  EXPECT_EQ(w.queued(), 0u);
  // The slots are free again, a lap later.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(hand(w, 0, "r\n")) << i;
  w.drain(false);
  EXPECT_EQ(files.text[0].size(), 8 * 3 + 5 + 8 * 2);
}

TEST(LogWriter, BatchesKeepTheRotationRuleLineByLine) {
  MemoryFiles files;
  BasicLogWriter<8> w(files);
  files.count[1] = kLogRotateBytes - 4;  // the next line passes the limit
  ASSERT_TRUE(hand(w, 1, "passes\n"));
  ASSERT_TRUE(hand(w, 1, "rotates\n"));
  ASSERT_TRUE(hand(w, 1, "after\n"));
  w.drain(false);
  EXPECT_EQ(files.rotations, 1);
  EXPECT_EQ(files.rotated[1], "passes\n")
      << "the line that passed the limit went into the full file";
  EXPECT_EQ(files.text[1], "rotates\nafter\n");
  EXPECT_EQ(files.count[1], 14u);
}

TEST(LogWriter, LongLinesAreCutAndNoFileMeansTheLineIsLost) {
  MemoryFiles files;
  BasicLogWriter<8> w(files);
  const std::string big(kLogLineBytes + 500, 'z');
  ASSERT_TRUE(hand(w, 0, big));
  w.drain(false);
  EXPECT_EQ(files.text[0].size(), kLogLineBytes);
  files.fail_open = true;
  ASSERT_TRUE(hand(w, 2, "lost\n"));
  w.drain(false);
  w.write_now(2, "lost too\n", 9);
  EXPECT_TRUE(files.text[2].empty());
  EXPECT_TRUE(w.idle());
}

// LV1's threads never write a file: their lines that find the queue full are counted, nothing is
// written for them then, and the next drain puts one line into each file that lost lines, stamped
// with the first lost line's time, saying how many and until when.
TEST(LogWriter, LinesOfLv1ThatFindTheQueueFullAreCountedAndReportedByOneLine) {
  MemoryFiles files;
  BasicLogWriter<8> w(files);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(hand(w, 1, "12:00:00.00" + std::to_string(i) + "  q\n"));
  const std::string lost[] = {"12:00:01.100  LV1 -> gain a\n", "12:00:01.200  LV1 -> gain b\n",
                              "12:00:02.345  LV1 -> gain c\n"};
  const uint32_t lost_at[] = {log_stamp_ms(12, 0, 1, 100), log_stamp_ms(12, 0, 1, 200),
                              log_stamp_ms(12, 0, 2, 345)};
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(hand(w, 1, lost[i]));
    w.drop(1, lost_at[i]);
  }
  w.drop(0, log_stamp_ms(23, 59, 59, 999));
  w.drop(7, log_stamp_ms(23, 59, 59, 999));  // no such log: ignored
  EXPECT_EQ(files.writes, 0) << "dropping wrote a file";
  EXPECT_EQ(w.dropped_waiting(), 4u);

  w.drain(false);
  const std::string notice =
      "12:00:01.100  [loader] log queue full: 3 line(s) from LV1's threads dropped here, "
      "12:00:01.100 to 12:00:02.345 - LV1's threads never wait for the log file\n";
  EXPECT_EQ(files.text[1].substr(files.text[1].size() - notice.size()), notice);
  EXPECT_EQ(files.text[1].find("gain"), std::string::npos);
  EXPECT_EQ(files.text[0],
            "23:59:59.999  [loader] log queue full: 1 line(s) from LV1's threads dropped here, "
            "23:59:59.999 to 23:59:59.999 - LV1's threads never wait for the log file\n");
  EXPECT_EQ(w.dropped_waiting(), 0u);

  // Reported once; a later loss gets a line of its own, also ahead of a caller's own line.
  const size_t before = files.text[1].size();
  w.drain(false);
  EXPECT_EQ(files.text[1].size(), before);
  w.drop(1, log_stamp_ms(0, 0, 0, 7));
  w.write_now(1, "13:00:00.000  own\n", 18);
  EXPECT_EQ(files.text[1].substr(before),
            "00:00:00.007  [loader] log queue full: 1 line(s) from LV1's threads dropped here, "
            "00:00:00.007 to 00:00:00.007 - LV1's threads never wait for the log file\n"
            "13:00:00.000  own\n");
}

// Records (format and numbers) are formatted by the writer, in their place among the lines; one
// that finds the queue full is counted with its own stamp like a line.
TEST(LogWriter, RecordsAreFormattedInTheirPlaceAndCountedWhenDropped) {
  MemoryFiles files;
  BasicLogWriter<8> w(files);
  LogRecord first =
      LogRecord::make("LV1 -> gain ch=%d %.1f dB via object #%d (was %.1f)", 3, 12.25, 1, 0.0);
  first.stamp(10, 0, 0, 1);
  LogRecord second =
      LogRecord::make("SET gain ch=%d %.1f dB  [module not running - not sent]", 3, -0.05);
  second.stamp(10, 0, 0, 2);
  ASSERT_TRUE(hand(w, 1, "10:00:00.000  before\n"));
  ASSERT_TRUE(w.hand_over(1, first));
  ASSERT_TRUE(hand(w, 1, "10:00:00.001  between\n"));
  ASSERT_TRUE(w.hand_over(1, second));
  w.drain(false);
  EXPECT_EQ(files.text[1],
            "10:00:00.000  before\n"
            "10:00:00.001  LV1 -> gain ch=3 12.2 dB via object #1 (was 0.0)\n"
            "10:00:00.001  between\n"
            "10:00:00.002  SET gain ch=3 -0.1 dB  [module not running - not sent]\n");

  for (int i = 0; i < 8; ++i) ASSERT_TRUE(w.hand_over(2, first));
  LogRecord late = LogRecord::make("LV1 -> 48V ch=%d %d via object #%d", 9, true, 1);
  late.stamp(11, 22, 33, 444);
  ASSERT_FALSE(w.hand_over(2, late));
  w.drop(2, late);
  w.drain(false);
  EXPECT_NE(files.text[2].find("11:22:33.444  [loader] log queue full: 1 line(s) from LV1's "
                               "threads dropped here, 11:22:33.444 to 11:22:33.444"),
            std::string::npos);
  EXPECT_EQ(files.text[2].find("48V"), std::string::npos);
  EXPECT_EQ(files.text[2].rfind("10:00:00.001  LV1 -> gain ch=3 12.2 dB via object #1", 0), 0u)
      << "the queued records went first";
}

// Producers hammer a small queue while a log thread drains; a producer that finds it full writes
// its own line under the writers' lock, as the loader does. Every line arrives exactly once, and
// each producer's lines stay in their order.
TEST(LogWriter, ManyProducersOneFileEveryLineOnceInOrderPerThread) {
  MemoryFiles files;
  BasicLogWriter<8> w(files);
  std::mutex writers;
  std::atomic<bool> done{false};
  std::atomic<int> direct{0};
  constexpr int kThreads = 4, kLines = 3000;
  std::thread drainer = log_thread(w, writers, done);
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string line = std::to_string(t) + ":" + std::to_string(i) + "\n";
        if (w.hand_over(0, line.data(), line.size())) continue;
        direct++;
        std::lock_guard<std::mutex> g(writers);
        w.write_now(0, line.data(), line.size());
      }
    });
  }
  for (auto& p : producers) p.join();
  done = true;
  drainer.join();
  w.drain(false);

  std::vector<int> next(kThreads, 0);
  size_t at = 0;
  int lines = 0;
  const std::string& text = files.text[0];
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    ASSERT_NE(nl, std::string::npos);
    const std::string line = text.substr(at, nl - at);
    const size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    const int t = std::stoi(line.substr(0, colon));
    const int i = std::stoi(line.substr(colon + 1));
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
    ++next[t];
    ++lines;
    at = nl + 1;
  }
  EXPECT_EQ(lines, kThreads * kLines);
  RecordProperty("direct_writes", direct.load());
}

// LV1's threads and Kestrune's own meet a small queue while a log thread drains: LV1's lines are
// handed over or counted, never written by their thread; every other line arrives exactly once
// in its thread's order; the notices account for every LV1 line that was not written.
TEST(LogWriter, EveryLineOfLv1IsWrittenOrCountedNeverWrittenByItsThread) {
  MemoryFiles files;
  BasicLogWriter<8> w(files);
  std::mutex writers;
  std::atomic<bool> done{false};
  constexpr int kLv1 = 3, kOwn = 2, kLines = 3000;
  std::thread drainer = log_thread(w, writers, done);
  std::vector<std::thread> producers;
  for (int t = 0; t < kLv1 + kOwn; ++t) {
    producers.emplace_back([&, t] {
      const bool lv1 = t < kLv1;
      for (int i = 0; i < kLines; ++i) {
        const std::string line =
            "10:00:00.000  " + std::to_string(t) + ":" + std::to_string(i) + "\n";
        if (w.hand_over(0, line.data(), line.size())) continue;
        if (lv1) {
          w.drop(0, log_stamp_ms(10, 0, 0, 0));
          continue;
        }
        std::lock_guard<std::mutex> g(writers);
        w.write_now(0, line.data(), line.size());
      }
    });
  }
  for (auto& p : producers) p.join();
  done = true;
  drainer.join();
  w.drain(false);

  std::vector<int> next(kLv1 + kOwn, 0);
  int written_lv1 = 0, counted = 0;
  size_t at = 0;
  const std::string& text = files.text[0];
  const std::string mark = "log queue full: ";
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    ASSERT_NE(nl, std::string::npos);
    const std::string line = text.substr(at + 14, nl - at - 14);
    at = nl + 1;
    if (line.find(mark) != std::string::npos) {
      counted += std::stoi(line.substr(line.find(mark) + mark.size()));
      continue;
    }
    const int t = std::stoi(line.substr(0, line.find(':')));
    const int i = std::stoi(line.substr(line.find(':') + 1));
    ASSERT_GE(i, next[t]) << "thread " << t << " out of order";
    if (t >= kLv1) {
      ASSERT_EQ(i, next[t]) << "a line of thread " << t << " was lost";
    }
    next[t] = i + 1;
    if (t < kLv1) ++written_lv1;
  }
  EXPECT_GT(counted, 0) << "no LV1 line met the full queue: nothing was tested";
  EXPECT_EQ(written_lv1 + counted, kLv1 * kLines) << "an LV1 line was neither written nor counted";
  for (int t = kLv1; t < kLv1 + kOwn; ++t) EXPECT_EQ(next[t], kLines);
  EXPECT_EQ(w.dropped_waiting(), 0u);
  RecordProperty("lv1_lines_dropped", counted);
}

}  // namespace
}  // namespace ks
