// File facts remembered per file stamp (size and write time): a verdict, a version or a
// comparison is read again only when a file changed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace ks::tray {

struct FileStamp {
  uint64_t size = 0, time = 0;
  bool operator==(const FileStamp&) const = default;
};

// False when the file's attributes cannot be read (then nothing is remembered).
bool stamp_of(const std::string& path, FileStamp& out);

template <typename T>
class FileMemo {
public:
  template <typename Read>
  T get(const std::string& path, Read read) {
    FileStamp st;
    if (!stamp_of(path, st)) return read(path);
    auto it = memo_.find(path);
    if (it != memo_.end() && it->second.first == st) return it->second.second;
    T v = read(path);
    memo_[path] = {st, v};
    return v;
  }
  void forget(const std::string& path) { memo_.erase(path); }

private:
  std::map<std::string, std::pair<FileStamp, T>> memo_;
};

// Whether two files hold the same bytes, read again only when either one's size or write time
// changed: the loaders are compared each time the pages or the updater ask whether the
// installed one lags, and each is read whole.
class SameBytesMemo {
public:
  template <typename Compare>
  bool get(const std::string& a, const std::string& b, Compare compare) {
    FileStamp sa, sb;
    if (!stamp_of(a, sa) || !stamp_of(b, sb)) return compare(a, b);
    Entry& e = memo_[{a, b}];
    if (!e.valid || !(e.a == sa) || !(e.b == sb)) e = {true, sa, sb, compare(a, b)};
    return e.same;
  }

private:
  struct Entry {
    bool valid = false;
    FileStamp a, b;
    bool same = false;
  };
  std::map<std::pair<std::string, std::string>, Entry> memo_;
};

}  // namespace ks::tray
