#include "loader/log_record.h"

#include <cstdio>
#include <cstring>

#include "loader/log_rules.h"

namespace ks {

namespace {

bool one_of(char c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

// The text, cut where vsnprintf into kLogTextBytes would cut it.
class Text {
public:
  void put(const char* s, size_t n) {
    if (n > kLogTextBytes - 1 - len_) n = kLogTextBytes - 1 - len_;
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
    buf_[len_] = 0;
  }
  const char* c_str() const { return buf_; }

private:
  char buf_[kLogTextBytes] = {};
  size_t len_ = 0;
};

}  // namespace

size_t LogRecord::format(char* out, size_t cap) const {
  // Each conversion is printed by snprintf on its own, with its own argument: the pieces put
  // together are what one printf of the whole format gives.
  Text text;
  int next = 0;
  const char* f = format_ ? format_ : "";
  while (*f) {
    if (*f != '%') {
      const char* end = std::strchr(f, '%');
      if (!end) end = f + std::strlen(f);
      text.put(f, size_t(end - f));
      f = end;
      continue;
    }
    if (f[1] == '%') {
      text.put("%", 1);
      f += 2;
      continue;
    }
    const char* p = f + 1;
    while (one_of(*p, "-+ #0")) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    const bool sized = one_of(*p, "hlLqjzt");  // no argument of such a size is ever recorded
    while (one_of(*p, "hlLqjzt")) ++p;
    const char conv = *p;
    char spec[32];
    const size_t spec_len = size_t(p - f) + 1;
    char piece[kLogTextBytes];
    int k = -1;
    if (conv && !sized && spec_len < sizeof spec && next < count_) {
      std::memcpy(spec, f, spec_len);
      spec[spec_len] = 0;
      const Arg& a = args_[next];
      if (one_of(conv, "di") && a.kind == Kind::kInteger)
        k = std::snprintf(piece, sizeof piece, spec, int(a.i));
      else if (one_of(conv, "uxXo") && a.kind == Kind::kInteger)
        k = std::snprintf(piece, sizeof piece, spec, unsigned(a.i));
      else if (one_of(conv, "fFeEgGaA") && a.kind == Kind::kDouble)
        k = std::snprintf(piece, sizeof piece, spec, a.d);
    }
    ++next;
    if (k < 0)
      text.put("?", 1);
    else
      text.put(piece, size_t(k) < sizeof piece ? size_t(k) : sizeof piece - 1);
    f = conv ? p + 1 : p;
  }
  const uint32_t ms = stamp_ms_;
  return format_log_line(out, cap, int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60),
                         int(ms % 1000), text.c_str());
}

}  // namespace ks
