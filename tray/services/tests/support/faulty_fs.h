// A file system that fails on demand: the n-th operation, or every operation of one kind on a
// path holding a given text, or what another program holding a file open refuses. Everything
// else goes to the real file system.
#pragma once

#include <string>

#include "tray/services/fs_ops.h"

namespace ks::tray::testing {

enum class Op { make_dirs, copy, move, remove, kind, read, write, list };

class FaultyFs final : public FileSystem {
public:
  int fail_at = 0;  // 1-based operation number that fails; 0: none
  Op fail_op = Op::make_dirs;
  std::string fail_path;  // with fail_by_path, that op on a path holding this text fails
  bool fail_by_path = false;
  int count = 0;            // operations seen
  bool failed = false;      // a failure was injected
  std::string failed_what;  // "<op number> <path>" of the injected failure
  // A file another program holds open. Sharing nothing, it cannot be read, copied, replaced,
  // moved or deleted; letting others read it, only the read and the copy from it still work. Its
  // kind can always be told (a folder's listing shows it). A folder it lies in is neither moved
  // nor deleted (here the delete is refused whole).
  std::string held;
  bool held_shares_read = false;
  // As under Wine: a folder with the held file in it can be renamed (the file goes with it), and
  // only its delete is refused.
  bool held_moves_with_folder = false;

  bool make_dirs(const std::string& p) override {
    return hit(Op::make_dirs, p) ? false : real().make_dirs(p);
  }
  bool copy_file(const std::string& a, const std::string& b) override {
    return hit(Op::copy, a + "|" + b) || refused(a, true) || refused(b, false)
               ? false
               : real().copy_file(a, b);
  }
  bool move(const std::string& a, const std::string& b) override {
    if (hit(Op::move, a + "|" + b)) return false;
    const bool carried = held_moves_with_folder && held != a && refused(a, false);
    if ((refused(a, false) && !carried) || refused(b, false) || !real().move(a, b)) return false;
    if (carried) held = b + held.substr(a.size());
    return true;
  }
  bool remove_tree(const std::string& p) override {
    return hit(Op::remove, p) || refused(p, false) ? false : real().remove_tree(p);
  }
  PathKind kind(const std::string& p) override {
    return hit(Op::kind, p) ? PathKind::error : real().kind(p);
  }
  bool read(const std::string& p, size_t cap, std::string& out) override {
    out.clear();
    return hit(Op::read, p) || refused(p, true) ? false : real().read(p, cap, out);
  }
  bool write(const std::string& p, const std::string& d) override {
    return hit(Op::write, p) || refused(p, false) ? false : real().write(p, d);
  }
  bool list(const std::string& p, std::vector<FsEntry>& out) override {
    out.clear();
    return hit(Op::list, p) ? false : real().list(p, out);
  }

private:
  static FileSystem& real() { return real_file_system(); }
  bool refused(const std::string& p, bool reading) const {
    if (held.empty() || (reading && held_shares_read)) return false;
    return held == p || (held.size() > p.size() && held.compare(0, p.size(), p) == 0 &&
                         (held[p.size()] == '/' || held[p.size()] == '\\'));
  }
  bool hit(Op op, const std::string& p) {
    ++count;
    bool f =
        fail_by_path ? (op == fail_op && p.find(fail_path) != std::string::npos) : count == fail_at;
    if (f) failed_what = std::to_string(static_cast<int>(op)) + " " + p;
    failed = failed || f;
    return f;
  }
};

}  // namespace ks::tray::testing
