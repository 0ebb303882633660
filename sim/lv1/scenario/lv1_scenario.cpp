/*
 * Builds a per-case folder under the temp directory that holds the loader DLL and, for each
 * requested module name, a copy of a module DLL. It then runs the simulator program on a generated
 * script in a child process that writes a journal file. While waiting, run polls the journal's
 * last complete line to learn when the script has ended. From then on it allows kExitGraceMs
 * before terminating the child; if no end line appears, the caller's timeout applies instead. The
 * final journal is parsed into JournalLine records, which Journal's searches and RunResult's
 * verdicts read.
 */
#include "sim/lv1/scenario/lv1_scenario.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shared/log_names.h"
#include "sim/lv1/scenario/wine_paths.h"

namespace ks::sim {

namespace {

// GetTempPathA returns the number of characters written, and the path ends in a separator.
// Trailing separators are stripped so callers can append "\\name" without doubling them.
std::string temp_root() {
  char buf[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, buf);
  std::string t(buf, n);
  while (!t.empty() && (t.back() == '\\' || t.back() == '/')) t.pop_back();
  return t;
}

// The search starts at index 3 to skip a drive prefix such as "C:\", so "C:\a\b" creates "C:\a"
// and then "C:\a\b". CreateDirectoryW failures, such as a folder that already exists, are ignored.
void make_dirs(const std::string& path) {
  for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
    CreateDirectoryW(wide(path.substr(0, at)).c_str(), nullptr);
  CreateDirectoryW(wide(path).c_str(), nullptr);
}

// Any copy failure aborts the whole process. An existing target is overwritten, because the third
// argument is FALSE.
void copy_file(const std::string& from, const std::string& to) {
  if (!CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE)) {
    std::fprintf(stderr, "scenario: cannot copy %s to %s (error %lu)\n", from.c_str(), to.c_str(),
                 GetLastError());
    std::abort();
  }
}

// The search resumes after the inserted text, so a replacement that itself contains the pattern is
// not replaced again.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Each line reads "<ms> t<thread> <text>", so "0.1 t1 done" gives ms 0.1, thread 1 and text
// "done". Without the " t" marker, thread stays 0 and the text starts right after the number.
Journal parse_journal(const std::string& text) {
  Journal j;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    JournalLine l{};
    char* end = nullptr;
    l.ms = std::strtod(line.c_str(), &end);
    size_t at = static_cast<size_t>(end - line.c_str());
    if (at + 2 < line.size() && line[at] == ' ' && line[at + 1] == 't') {
      l.thread = static_cast<uint32_t>(std::strtoul(line.c_str() + at + 2, &end, 10));
      // The +1 skips the single space between the thread number and the text.
      at = static_cast<size_t>(end - line.c_str()) + 1;
    }
    l.text = at < line.size() ? line.substr(at) : std::string();
    j.lines.push_back(l);
  }
  return j;
}

// Counts Scenario constructions in this process, so two cases with the same name still get
// distinct folders.
int g_cases = 0;

// The journal's last line as the stand-in wrote it, read from the file's end ("" when none).
std::string last_journal_line(const std::string& path) {
  // The wide sharing flags let the file be opened while the child still holds it open for writing.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  char tail[1024];
  DWORD n = 0;
  LARGE_INTEGER size{}, at{};
  if (GetFileSizeEx(h, &size)) {
    // Only the final 1024 bytes are read, or the whole file if it is smaller. A failed seek or
    // read leaves n at 0, which yields no line.
    at.QuadPart = size.QuadPart > LONGLONG(sizeof tail) ? size.QuadPart - LONGLONG(sizeof tail) : 0;
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) ||
        !ReadFile(h, tail, sizeof tail, &n, nullptr))
      n = 0;
  }
  CloseHandle(h);
  std::string text(tail, n);
  if (text.empty() || text.back() != '\n') return {};  // a line still being written
  text.pop_back();
  // Once the trailing newline is dropped, the previous newline marks where the last complete line
  // begins.
  const size_t from = text.rfind('\n');
  Journal j = parse_journal(from == std::string::npos ? text : text.substr(from + 1));
  return j.lines.empty() ? std::string() : j.lines.back().text;
}

// Inside a test, the run's fault is the test's; elsewhere (the demo, benchmarks) it is said.
void report_unfinished(const RunResult& r) {
  const std::string why = r.unfinished();
  if (why.empty()) return;
  // current_test_info is non-null only while a test body is running.
  if (::testing::UnitTest::GetInstance()->current_test_info())
    ADD_FAILURE() << "LV1 stand-in " << why;
  else
    std::fprintf(stderr, "LV1 stand-in %s\n", why.c_str());
}

}  // namespace

bool ends_script(const std::string& journal_text) {
  return journal_text == "done" || journal_text.rfind("error: line ", 0) == 0;
}

int Journal::count(const std::string& needle) const {
  int n = 0;
  // A line counts once, however often the needle appears in it.
  for (const JournalLine& l : lines) n += l.text.find(needle) != std::string::npos;
  return n;
}

// The pointer refers into lines and stays valid only while this Journal is unchanged.
const JournalLine* Journal::first(const std::string& needle) const {
  for (const JournalLine& l : lines)
    if (l.text.find(needle) != std::string::npos) return &l;
  return nullptr;
}

std::vector<const JournalLine*> Journal::all(const std::string& needle) const {
  std::vector<const JournalLine*> out;
  for (const JournalLine& l : lines)
    if (l.text.find(needle) != std::string::npos) out.push_back(&l);
  return out;
}

bool RunResult::finished() const {
  return !timed_out && !hung_at_exit && exit_code == 0 && !journal.lines.empty() &&
         journal.lines.back().text == "done";
}

std::string RunResult::unfinished() const {
  char text[200];
  // Runner-ended cases are checked first, because after TerminateProcess exit_code holds the
  // runner's own code rather than the child's.
  const bool ended = !journal.lines.empty() && ends_script(journal.lines.back().text);
  if (hung_at_exit)
    std::snprintf(text, sizeof text,
                  "hung on its way out after its script ended: still running %u s after its last "
                  "line, so it was ended",
                  unsigned(kExitGraceMs / 1000));
  else if (timed_out)
    std::snprintf(text, sizeof text, "timed out before its script ended, so it was ended");
  else if (!ended)
    std::snprintf(text, sizeof text, "ended with exit code %lu before its script ended",
                  static_cast<unsigned long>(exit_code));
  else if (journal.lines.back().text == "done" && exit_code != 0)
    std::snprintf(text, sizeof text, "ended with exit code %lu after its whole script ran",
                  static_cast<unsigned long>(exit_code));
  else
    return {};
  return text;
}

Scenario::Scenario(const std::string& name, const std::vector<std::string>& waves,
                   const std::string& module_root) {
  // The folder is named "<name>-<pid>-<count>", so concurrent test processes do not collide.
  case_ = temp_root() + "\\" + name + "-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(++g_cases);
  root_ = module_root.empty() ? case_ + "\\SoundGrid IO Modules" : module_root;
  temp_ = case_ + "\\tmp";
  make_dirs(loader_folder());
  make_dirs(temp_);
  copy_file(windows_path(KS_KESTRUNE_DLL), loader_folder() + "\\Kestrune.dll");
  for (const std::string& m : waves) {
    const std::string dir = root_ + "\\" + m + ".bundle\\Contents\\Win64";
    make_dirs(dir);
    copy_file(windows_path(KS_WAVES_DLL), dir + "\\" + m + ".dll");
  }
}

RunResult Scenario::run(const std::string& script, uint32_t timeout_ms) {
  // The prelude points the child's TEMP and TMP at the case's tmp folder, which is where log()
  // later reads from, and then loads the copied DLL.
  std::string body = "env TEMP \"" + temp_ + "\"\nenv TMP \"" + temp_ + "\"\nload \"" +
                     loader_folder() + "\\Kestrune.dll\"\n" + script;
  replace_all(body, "$BUNDLE", bundle());
  replace_all(body, "$ROOT", root_);
  const std::string script_path = case_ + "\\script.txt";
  const std::string journal_path = case_ + "\\journal.txt";
  {
    std::ofstream out(script_path, std::ios::binary);
    out << body << "\n";
  }
  const std::string program = program_.empty() ? std::string(KS_LV1SIM_EXE) : program_;
  std::wstring cmd = L"\"" + wide(windows_path(program)) + L"\" \"" + wide(journal_path) +
                     L"\" \"" + wide(script_path) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  RunResult r;
  // The child runs with the case folder as its working directory. If it fails to start, the
  // all-ones exit code makes unfinished report it as ending before its script ended.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, wide(case_).c_str(),
                      &si, &pi)) {
    r.exit_code = 0xFFFFFFFF;
    report_unfinished(r);
    return r;
  }
  // The journal's end line says the script is over; from then on the stand-in has kExitGraceMs
  // to be gone.
  const DWORD started = GetTickCount();
  DWORD script_ended = 0;
  bool ended = false;
  // The loop polls every 200 ms. Unsigned GetTickCount differences stay correct across a counter
  // wrap.
  while (WaitForSingleObject(pi.hProcess, 200) == WAIT_TIMEOUT) {
    const DWORD now = GetTickCount();
    if (!ended && ends_script(last_journal_line(journal_path))) {
      ended = true;
      script_ended = now;
    }
    // Once the end line is seen, the caller's timeout no longer applies, and only the grace period
    // can stop the run.
    if (ended && now - script_ended >= kExitGraceMs) {
      r.hung_at_exit = true;
      break;
    }
    if (!ended && now - started >= timeout_ms) {
      r.timed_out = true;
      break;
    }
  }
  if (r.hung_at_exit || r.timed_out) {
    TerminateProcess(pi.hProcess, 0xDEAD);
    // Waiting after termination lets GetExitCodeProcess report the termination code rather than a
    // still-active status.
    WaitForSingleObject(pi.hProcess, 5000);
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  r.exit_code = code;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The journal is read only after the child has exited, so the parse sees every line it wrote.
  r.journal = parse_journal(read_text(journal_path));
  report_unfinished(r);
  return r;
}

std::string Scenario::log(int channel) const {
  // Out-of-range channels return empty text rather than indexing past kLogFileNames.
  if (channel < 0 || channel >= kLogFiles) return {};
  return read_text(temp_ + "\\" + kLogFileNames[channel]);
}

std::string read_text(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return out;
}

int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes past each match, so matches are non-overlapping: "aaaa" with needle "aa"
  // counts 2.
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

}  // namespace ks::sim
