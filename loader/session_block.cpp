// Writing, finding, stripping and reading the session block; see session_block.h.
#include "loader/session_block.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

namespace ks {
namespace {

constexpr std::string_view kTag = kChunkBlockTag;

// Longest number written: "-200.00".
constexpr size_t kNumberMax = 7;
constexpr size_t kLongestBlock =
    kTag.size() + 1 + (9 + kChannels * kNumberMax + (kChannels - 1) * 2 + 2) +
    (12 + kChannels + (kChannels - 1) * 2 + 2) + (11 + kChannels + (kChannels - 1) * 2 + 2);
static_assert(kLongestBlock + 1 <= kChunkBlockMax);

// The text after a number's start may hold C's blanks first: blanks, tabs and line ends.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point number starting at pos as C reads one in the "C" locale, never past
// end: blanks first, [+-], digits with an optional '.', an optional exponent. Read without the C
// library, so LV1's locale cannot change it. "nan", "inf" and hex forms are not taken: a stored
// value is never non-finite. A number too large to hold reads as +-infinity, one too small as 0.
bool read_decimal(std::string_view text, size_t& pos, size_t end, double& value) {
  size_t p = pos;
  while (p < end && is_space(text[p])) ++p;
  const bool negative = p < end && text[p] == '-';
  if (p < end && (text[p] == '+' || text[p] == '-')) ++p;
  const size_t body = p;
  size_t digits = 0;
  long long magnitude = 0;  // decimal weight of the first non-zero digit (10^(m-1) .. 10^m)
  bool nonzero = false;
  for (; p < end && is_digit(text[p]); ++p, ++digits) {
    nonzero = nonzero || text[p] != '0';
    if (nonzero) ++magnitude;
  }
  if (p < end && text[p] == '.') {
    for (++p; p < end && is_digit(text[p]); ++p, ++digits) {
      if (nonzero) continue;
      if (text[p] == '0')
        --magnitude;
      else
        nonzero = true;
    }
  }
  if (digits == 0) return false;
  if (p < end && (text[p] == 'e' || text[p] == 'E')) {
    size_t q = p + 1;
    const bool down = q < end && text[q] == '-';
    if (q < end && (text[q] == '+' || text[q] == '-')) ++q;
    if (q < end && is_digit(text[q])) {
      long long exponent = 0;
      for (; q < end && is_digit(text[q]); ++q)
        if (exponent < 1000000) exponent = exponent * 10 + (text[q] - '0');
      magnitude += down ? -exponent : exponent;
      p = q;
    }
  }
  double v = 0.0;
  const auto r = std::from_chars(text.data() + body, text.data() + p, v);
  if (r.ec == std::errc::result_out_of_range)
    v = magnitude > 0 ? INFINITY : 0.0;
  else if (r.ec != std::errc() || r.ptr != text.data() + p)
    return false;
  value = negative && v != 0.0 ? -v : v;
  pos = p;
  return true;
}

// One list of a block: the first `key` in text, the next '[' after it, the next ']' after that.
// The list may run over several lines.
bool find_list(std::string_view text, std::string_view key, size_t& open, size_t& close) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return false;
  open = text.find('[', at + key.size());
  if (open == std::string_view::npos) return false;
  close = text.find(']', open + 1);
  return close != std::string_view::npos;
}

constexpr std::string_view kKeys[] = {"gain:", "phantom:", "preamp:"};

// Where a block that begins at `start` ends: past the line of the last list's ']' when all three
// lists are there (Waves' text after that line is Waves'), else at the end of the text.
size_t block_end(std::string_view text, size_t start) {
  const std::string_view block = text.substr(start);
  size_t last = 0;
  for (std::string_view key : kKeys) {
    size_t open, close;
    if (!find_list(block, key, open, close)) return text.size();
    if (close > last) last = close;
  }
  const size_t eol = block.find('\n', last);
  return eol == std::string_view::npos ? text.size() : start + eol + 1;
}

// Where the next block at or after `from` begins: the tag at `from` (the start of the text or of
// a line), or right after the first "\n" that precedes a tag.
size_t find_block(std::string_view text, size_t from) {
  if (text.substr(from).starts_with(kTag)) return from;
  const size_t at = text.find("\nkestrune:", from);
  return at == std::string_view::npos ? at : at + 1;
}

// Writes hundredths h as [-]I.FF; returns the characters written (at most 21).
size_t put_hundredths(char* out, int64_t h) {
  char digits[24];
  size_t n = 0;
  bool negative = h < 0;
  uint64_t v = negative ? uint64_t(0) - uint64_t(h) : uint64_t(h);
  while (n < 3 || v != 0) {  // at least "0.00"
    if (n == 2) digits[n++] = '.';
    digits[n++] = char('0' + v % 10);
    v /= 10;
  }
  size_t len = 0;
  if (negative) out[len++] = '-';
  while (n > 0) out[len++] = digits[--n];
  return len;
}

bool usable_gain(double db) { return std::isfinite(db) && std::fabs(db) <= kChunkGainLimit; }

struct Writer {
  char* out;
  size_t len;
  void put(std::string_view s) {
    std::memcpy(out + len, s.data(), s.size());
    len += s.size();
  }
  void put_flags(std::string_view head, const uint8_t* flags) {
    put(head);
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
      if (ch) put(", ");
      out[len++] = flags[ch] ? '1' : '0';
    }
    put("]\n");
  }
};

}  // namespace

size_t format_chunk_block(const double* gain, const uint8_t* phantom, const uint32_t* preamp,
                          char* out, size_t cap) {
  if (!out || cap < kChunkBlockMax) {
    if (out && cap) out[0] = '\0';
    return 0;
  }
  uint8_t ph[kChannels];
  uint8_t pre[kChannels];
  Writer w{out, 0};
  w.put(kTag);
  w.put("\n  gain: [");
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    double db = gain ? gain[ch] : 0.0;
    bool ok = usable_gain(db);
    if (ch) w.put(", ");
    w.len += put_hundredths(out + w.len, ok ? std::llround(db * 100.0) : 0);
    ph[ch] = phantom && phantom[ch] ? 1 : 0;
    pre[ch] = ok && preamp && preamp[ch] ? 1 : 0;
  }
  w.put("]\n");
  w.put_flags("  phantom: [", ph);
  w.put_flags("  preamp: [", pre);
  out[w.len] = '\0';
  return w.len;
}

bool strip_chunk_block(std::string_view text, std::string& out) noexcept {
  try {
    out.clear();
    size_t from = 0;
    for (size_t at = find_block(text, 0); at != std::string_view::npos;
         at = find_block(text, from)) {
      out.append(text, from, at - from);
      from = block_end(text, at);
    }
    out.append(text, from, std::string_view::npos);
    return true;
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
}

bool parse_chunk_list(std::string_view text, std::string_view key, double out[kChannels]) {
  size_t open, close;
  if (!find_list(text, key, open, close)) return false;
  size_t pos = open + 1;
  uint32_t count = 0;
  while (count < kChannels && read_decimal(text, pos, close, out[count])) {
    ++count;
    while (pos < close && (text[pos] == ',' || text[pos] == ' ')) ++pos;
  }
  return count == kChannels;
}

void parse_chunk_block(std::string_view text, ParsedChunkBlock& out) {
  std::memset(&out, 0, sizeof out);
  const size_t start = text.find(kTag);
  if (start == std::string_view::npos) return;
  out.found = true;
  const std::string_view block = text.substr(start);

  double phantom[kChannels];
  double preamp[kChannels];
  if (!parse_chunk_list(block, "gain:", out.gain)) {
    out.problem = "the gain list is incomplete or damaged";
  } else if (!parse_chunk_list(block, "phantom:", phantom)) {
    out.problem = "the phantom list is incomplete or damaged";
  } else if (!parse_chunk_list(block, "preamp:", preamp)) {
    out.problem = "the preamp list is incomplete or damaged";
  }
  if (out.problem) {
    std::memset(out.gain, 0, sizeof out.gain);
    return;
  }
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    out.phantom[ch] = phantom[ch] != 0.0 ? 1 : 0;
    out.preamp[ch] = preamp[ch] != 0.0 ? 1 : 0;
    if (!usable_gain(out.gain[ch])) {
      out.gain[ch] = 0.0;
      if (out.preamp[ch]) ++out.dropped;
      out.preamp[ch] = 0;
    }
  }
  out.present = true;
}

bool compose_saved_chunk(std::string_view waves_text, std::string_view block,
                         std::string& out) noexcept {
  if (!strip_chunk_block(waves_text, out)) return false;
  try {
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    out.append(block);
    return true;
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
}

}  // namespace ks
