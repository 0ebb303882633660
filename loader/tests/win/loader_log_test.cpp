/*
 * Exercises the loader's log end to end: per-channel files in the temporary folder, lines stamped
 * with the local time and written by a background thread, cutting of long text, rotation to a ".1"
 * file at kLogRotateBytes, a rotation whose rename fails, bursts from several threads that overrun
 * the queue, and the sampling of access violations by a vectored handler. SetUp gives each test
 * empty files by attaching the log, closing every file and deleting both files of each channel.
 * size_of and read_file flush queued lines before measuring, while read_file_as_is reads without
 * flushing so the thread's own writes can be observed. Each line is expected as a 12-character
 * clock stamp, two spaces, the text and a newline, hence the recurring offset of 14.
 */
#include "loader/win/loader_log.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>

#include "loader/tests/win/temp_file.h"
#include "loader/win/guard.h"

namespace ks {
namespace {

using test::read_file;
using test::temp_dir;

// A missing file counts as 0 bytes, so the rotation loop can start from a freshly deleted log; the
// flush makes lines still in the queue count toward the size.
uint64_t size_of(const std::string& path) {
  log_flush();
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return 0;
  return (uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

// Only presence is checked; used to prove that no ".1" file was created.
bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class LoaderLog : public ::testing::Test {
protected:
  void SetUp() override {
    // Files are closed before the deletes so that no log handle keeps them in place.
    log_attach();
    log_close_all();
    for (int ch = 0; ch < kLogChannels; ++ch) {
      DeleteFileA((temp_dir() + log_file_name(ch, false)).c_str());
      DeleteFileA((temp_dir() + log_file_name(ch, true)).c_str());
    }
  }
  // Closing after every test leaves no handle open on the files the next SetUp deletes.
  void TearDown() override { log_close_all(); }
};

TEST_F(LoaderLog, ChannelsGoToTheirFilesWithTimeStampedLines) {
  loader_log(kLogLoader, "[loader] hello %d", 1);
  loader_log(kLogWing, "[box] wing %s", "line");
  // %S takes a wide string, so the file must hold "wide" as plain narrow bytes.
  loader_log(kLogX32, "[box] x32 %S", L"wide");
  // The size check below allows each file exactly one line, so these out-of-range channels must
  // not add text to any of the three files.
  loader_log(3, "nowhere");
  loader_log(-1, "nowhere");
  log_close_all();
  // For "[loader] hello 1\n", 17 bytes, the file must be 14 + 17 = 31 bytes, starting with the
  // stamp.
  const std::regex stamp("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  ");
  struct Case {
    int ch;
    const char* text;
  } cases[] = {{kLogLoader, "[loader] hello 1\n"},
               {kLogWing, "[box] wing line\n"},
               {kLogX32, "[box] x32 wide\n"}};
  for (const Case& c : cases) {
    std::string body = read_file(temp_dir() + log_file_name(c.ch, false));
    ASSERT_EQ(body.size(), 14 + std::strlen(c.text)) << body;
    EXPECT_TRUE(std::regex_search(body, stamp)) << body;
    EXPECT_EQ(body.substr(14), c.text);
  }
}

// Milliseconds since midnight; 01:02:03.004 gives ((1*60+2)*60+3)*1000+4 = 3723004.
uint32_t ms_of_day(const SYSTEMTIME& t) {
  return uint32_t(((t.wHour * 60 + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds);
}

// Nobody flushes: the log thread writes each line by itself, woken from its sleep, and the line
// carries the local time of its call.
TEST_F(LoaderLog, TheLogThreadWritesALineByItselfStampedWithTheLocalTime) {
  const std::string path = temp_dir() + log_file_name(kLogLoader, false);
  for (int round = 0; round < 3; ++round) {
    Sleep(200);  // the thread has found nothing for a while and sleeps
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    loader_log(kLogLoader, "[loader] line %d", round);
    GetLocalTime(&after);
    const std::string want = "  [loader] line " + std::to_string(round) + "\n";
    // No flush here: a line can only appear if the log thread writes it on its own, polled every
    // 10 ms for up to 10 s.
    std::string body = test::read_file_as_is(path);
    for (int waited = 0; waited < 10000 && body.find(want) == std::string::npos; waited += 10) {
      Sleep(10);
      body = test::read_file_as_is(path);
    }
    const size_t at = body.find(want);
    ASSERT_NE(at, std::string::npos) << "not written without a flush:\n" << body;
    // The stamp fills the 12 bytes just before the two spaces found at at, so at must be at least
    // 12.
    ASSERT_GE(at, 12u);
    int h = 0, m = 0, s = 0, ms = 0;
    ASSERT_EQ(std::sscanf(body.c_str() + at - 12, "%2d:%2d:%2d.%3d", &h, &m, &s, &ms), 4) << body;
    const uint32_t stamp = uint32_t(((h * 60 + m) * 60 + s) * 1000 + ms);
    // When the day wraps between the two clock reads, before exceeds after and the range check
    // would fail for no fault of the log, so that round is skipped.
    if (ms_of_day(after) < ms_of_day(before)) continue;  // midnight came in between
    EXPECT_LE(ms_of_day(before), stamp) << body;
    EXPECT_LE(stamp, ms_of_day(after)) << body;
  }
}

TEST_F(LoaderLog, LongTextIsCutToOneLine) {
  std::string big(5000, 'z');
  loader_log(kLogLoader, "%s", big.c_str());
  log_close_all();
  std::string body = read_file(temp_dir() + log_file_name(kLogLoader, false));
  // The 5000 bytes are cut to 1023, then the newline: 14 + 1023 + 1 = 1038 bytes.
  EXPECT_EQ(body.size(), 14 + 1023 + 1);
  EXPECT_EQ(body.back(), '\n');
}

TEST_F(LoaderLog, RotatesAtTwoMebibytesAndReplacesTheOldRotation) {
  const std::string log = temp_dir() + log_file_name(kLogWing, false);
  const std::string old = temp_dir() + log_file_name(kLogWing, true);
  const std::string text(985, 'r');  // 1000 bytes a line with stamp and newline
  uint64_t lines = 0;
  while (size_of(log) < kLogRotateBytes) {
    write_log_line(kLogWing, text.c_str());
    ++lines;
  }
  // The line that passed the limit went into the full file; nothing rotated yet.
  EXPECT_EQ(size_of(log), lines * 1000);
  EXPECT_FALSE(exists(old));
  // A file already at the limit is renamed to ".1" before the next line is written, so this line
  // opens a fresh log.
  write_log_line(kLogWing, "first after rotation");
  EXPECT_EQ(size_of(old), lines * 1000);
  EXPECT_EQ(read_file(log).substr(14), "first after rotation\n");
  // A second rotation replaces the ".1" file.
  while (size_of(log) < kLogRotateBytes) write_log_line(kLogWing, text.c_str());
  write_log_line(kLogWing, "second after rotation");
  // After the second rotation ".1" holds the previous log, whose first line is the 20-character
  // "first after rotation".
  EXPECT_EQ(read_file(old).substr(14, 20), "first after rotation");
  EXPECT_EQ(read_file(log).substr(14), "second after rotation\n");
}

TEST_F(LoaderLog, ExistingLogIsAppendedAndCountedFromItsSize) {
  {
    std::ofstream f(temp_dir() + log_file_name(kLogX32, false), std::ios::binary);
    // The file starts exactly at the limit, so the log must count its size on opening for the
    // first write to rotate.
    f << std::string(kLogRotateBytes, 'o');
  }
  write_log_line(kLogX32, "rotates at once");
  EXPECT_EQ(size_of(temp_dir() + log_file_name(kLogX32, true)), kLogRotateBytes);
  EXPECT_EQ(read_file(temp_dir() + log_file_name(kLogX32, false)).substr(14), "rotates at once\n");
}

// A reader holding the log without delete sharing makes the rename to ".1" fail: the log is kept
// and appended to, never started afresh.
TEST_F(LoaderLog, FailedRotationKeepsTheLogAndAppends) {
  const std::string log = temp_dir() + log_file_name(kLogX32, false);
  {
    std::ofstream f(log, std::ios::binary);
    f << std::string(kLogRotateBytes, 'o');
  }
  // The share flags leave out FILE_SHARE_DELETE, which makes renaming the log fail while this
  // handle is open.
  HANDLE reader = CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  write_log_line(kLogX32, "kept");
  log_flush();
  CloseHandle(reader);
  // The reader is closed now, yet the test requires this line to be appended too, with no ".1"
  // created.
  write_log_line(kLogX32, "and the next");
  log_close_all();
  const std::string body = read_file(log);
  // Two stamps of 14 bytes, "kept\n" at 5 and "and the next\n" at 13 follow the full file.
  ASSERT_EQ(body.size(), kLogRotateBytes + 2 * 14 + 5 + 13) << "the show's log was lost";
  EXPECT_EQ(body.substr(0, kLogRotateBytes), std::string(kLogRotateBytes, 'o'));
  EXPECT_EQ(body.substr(kLogRotateBytes + 14, 5), "kept\n");
  EXPECT_EQ(body.substr(body.size() - 13), "and the next\n");
  EXPECT_FALSE(exists(temp_dir() + log_file_name(kLogX32, true)));
}

// A burst from several threads at once, far more lines than the queue holds: the queue runs
// full, callers write their own lines, and still every line is in the file once, whole, and in
// its thread's order.
TEST_F(LoaderLog, ABurstBeyondTheQueueKeepsEveryLineWholeAndInOrder) {
  // A line is about 148 bytes, so 10,000 lines make about 1.5 MB, below the rotation limit.
  constexpr int kThreads = 4, kLines = 2500;  // about 1.5 MB: no rotation meanwhile
  const std::string pad(120, 'p');
  struct Arg {
    int thread;
    const std::string* pad;
  } args[kThreads];
  HANDLE threads[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    // Each thread gets its own Arg; the array outlives the threads because the test waits for all
    // of them below.
    args[t] = {t, &pad};
    threads[t] = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
          const Arg& a = *static_cast<Arg*>(p);
          for (int i = 0; i < kLines; ++i)
            loader_log(kLogWing, "burst %d %d %s", a.thread, i, a.pad->c_str());
          return 0;
        },
        &args[t], 0, nullptr);
    ASSERT_NE(threads[t], nullptr);
  }
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);
  const std::string body = read_file(temp_dir() + log_file_name(kLogWing, false));
  // The whole line must match, so bytes of two lines mixed together fail here.
  const std::regex line_re("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  burst (\\d+) (\\d+) p{120}$");
  int next[kThreads] = {};
  int lines = 0;
  size_t at = 0;
  while (at < body.size()) {
    const size_t nl = body.find('\n', at);
    ASSERT_NE(nl, std::string::npos) << "a line without its end";
    std::smatch m;
    const std::string line = body.substr(at, nl - at);
    ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
    const int t = std::stoi(m[1]), i = std::stoi(m[2]);
    // next[t] is the index expected from thread t; a lost, repeated or reordered line fails this
    // check.
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
    ++next[t];
    ++lines;
    at = nl + 1;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

// Through a volatile pointer the store must really happen, so fault raises an access violation.
volatile int* volatile g_null = nullptr;
void fault(void*) { *g_null = 5; }
// An exception with a code other than an access violation, which must produce no heading.
void raise_foreign(void*) { RaiseException(0xE06D7363, 0, 0, nullptr); }

TEST_F(LoaderLog, AccessViolationsAreSampledWithABacktraceAndNeverHandled) {
  void* veh = AddVectoredExceptionHandler(0, on_access_violation);
  ASSERT_NE(veh, nullptr);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(ks_guarded_call(fault, nullptr, nullptr), 0);  // still reaches the guard
  EXPECT_EQ(ks_guarded_call(raise_foreign, nullptr, nullptr), 0);
  RemoveVectoredExceptionHandler(veh);
  log_close_all();
  std::string body = read_file(temp_dir() + log_file_name(kLogLoader, false));
  // Of 50 faults only #1 to #5 and #50 are logged, each naming the module plus an offset.
  for (int n : {1, 2, 3, 4, 5, 50}) {
    EXPECT_NE(body.find("!! ACCESS VIOLATION #" + std::to_string(n) +
                        " at loader_loader_log_test.exe+0x"),
              std::string::npos)
        << n;
  }
  for (int n : {6, 7, 49, 51})
    EXPECT_EQ(body.find("!! ACCESS VIOLATION #" + std::to_string(n) + " "), std::string::npos) << n;
  // Each logged fault has a backtrace starting at the faulting code, at most 24 frames.
  EXPECT_NE(body.find("     #00 loader_loader_log_test.exe+0x"), std::string::npos) << body;
  // No frame #24 means at most 24 frames, #00 to #23.
  EXPECT_EQ(body.find("     #24 "), std::string::npos);
  // Only access violations are counted: exactly six headings.
  size_t headings = 0;
  for (size_t at = body.find("!! ACCESS"); at != std::string::npos;
       at = body.find("!! ACCESS", at + 1))
    ++headings;
  // Six sampled faults and no heading for the other exception.
  EXPECT_EQ(headings, 6u);
}

}  // namespace
}  // namespace ks
