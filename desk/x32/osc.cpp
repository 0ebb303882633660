/*
 * Builds the datagrams the driver sends and checks every datagram it receives into a fixed-size
 * OscMessage. osc_parse walks a datagram once, in order: the address up to its NUL, then the type
 * tags if a ',' sits at the next 4-byte boundary, then each argument in tag order. Every length is
 * checked against the datagram before any byte is read. The three encoders share put_head, which
 * lays out the padded address and tag string; the float and int encoders then add one big-endian
 * word. No state survives between calls.
 */
#include "desk/x32/osc.h"

#include <cstring>

namespace ks {

namespace {

// OSC pads every string to a 4-byte boundary: pad4(5) = 8, pad4(8) = 8, pad4(0) = 0.
size_t pad4(size_t n) { return (n + 3) & ~size_t(3); }

uint32_t read_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void write_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Bytes left from `pos`; padding may step past the end of a datagram whose size is not a multiple
// of 4, which the desk's messages need not be.
size_t left(size_t pos, size_t length) { return pos < length ? length - pos : 0; }

// Position of the first NUL in [from, length), or length when there is none.
size_t find_nul(const uint8_t* data, size_t from, size_t length) {
  // memchr runs only when `from` lies inside the datagram, so a position that padding pushed past
  // the end reads nothing and reports no NUL.
  const void* p = from < length ? std::memchr(data + from, 0, length - from) : nullptr;
  return p ? size_t(static_cast<const uint8_t*>(p) - data) : length;
}

// Address, NUL padding and the type tag opener: the common head of every message we send.
// Returns the bytes written (type tag padded as for `tags`), or 0 when it does not fit.
size_t put_head(const char* address, const char* tags, uint8_t* out, size_t cap) {
  if (!address || address[0] != '/') return 0;
  size_t a = std::strlen(address);
  size_t t = std::strlen(tags);
  // For "/xremote" with tags ",": pad4(9) = 12 plus pad4(2) = 4, so need = 16.
  size_t need = pad4(a + 1) + pad4(t + 1);
  // 95 characters is the longest address OscMessage::address can hold with its NUL, so nothing is
  // sent that a reply could not carry back.
  if (a > 95 || need > cap) return 0;
  // Zeroing the whole head first supplies both NUL terminators and all padding, so only the text
  // bytes need copying.
  std::memset(out, 0, need);
  std::memcpy(out, address, a);
  std::memcpy(out + pad4(a + 1), tags, t);
  return need;
}

}  // namespace

const char* osc_error_text(OscError e) {
  switch (e) {
    case OscError::ok: return "ok";
    case OscError::empty: return "empty datagram";
    case OscError::no_address: return "no address";
    case OscError::address_unterminated: return "address not terminated";
    case OscError::address_too_long: return "address too long";
    case OscError::tags_unterminated: return "type tags not terminated";
    case OscError::tags_too_long: return "type tags too long";
    case OscError::arg_truncated: return "number argument cut short";
    case OscError::string_unterminated: return "string argument not terminated";
    case OscError::blob_truncated: return "blob without its size";
    case OscError::blob_too_large: return "blob larger than the datagram";
  }
  return "unknown error";
}

OscError osc_parse(const uint8_t* data, size_t length, OscMessage* msg) {
  // Clearing first keeps the texts terminated and the counts zero even when parsing fails partway.
  std::memset(msg, 0, sizeof *msg);
  if (!data || length == 0) return OscError::empty;
  if (data[0] != '/') return OscError::no_address;

  size_t end = find_nul(data, 0, length);
  // With no NUL at all, a text already too long for the buffer reports as too long rather than as
  // unterminated.
  if (end == length)
    return end >= sizeof msg->address ? OscError::address_too_long : OscError::address_unterminated;
  if (end >= sizeof msg->address) return OscError::address_too_long;
  std::memcpy(msg->address, data, end);

  size_t pos = pad4(end + 1);
  // Bytes after the address that do not start with ',' are ignored and the message has no
  // arguments.
  if (pos >= length || data[pos] != ',') return OscError::ok;  // a message without arguments

  size_t tags_end = find_nul(data, pos, length);
  if (tags_end == length) return OscError::tags_unterminated;
  size_t ntags = tags_end - pos;
  // ntags includes the leading ',', so at most 15 bytes reach the 16-byte buffer with room for its
  // NUL.
  if (ntags >= sizeof msg->type_tags) return OscError::tags_too_long;
  std::memcpy(msg->type_tags, data + pos, ntags);
  const char* tags = msg->type_tags;

  pos = pad4(tags_end + 1);
  // Index 0 is the ',' itself.
  for (size_t i = 1; i < ntags; i++) {
    char tag = tags[i];
    double value = 0;
    switch (tag) {
      case 'i':
      case 'f': {
        if (left(pos, length) < 4) return OscError::arg_truncated;
        uint32_t bits = read_be32(data + pos);
        if (tag == 'i') {
          // The cast to int32_t restores the sign: 0xFFFFFFF9 becomes -7.
          value = double(int32_t(bits));
        } else {
          float f;
          std::memcpy(&f, &bits, sizeof f);
          value = double(f);
        }
        pos += 4;
        break;
      }
      case 's': {
        size_t s_end = find_nul(data, pos, length);
        if (s_end == length) return OscError::string_unterminated;
        // A string is stored only while there is also an argument slot for it, which keeps strings
        // and arguments in step; later strings are still skipped over.
        if (msg->string_count < kOscMaxStrings && msg->arg_count < kOscMaxArgs) {
          char* slot = msg->strings[msg->string_count++];
          size_t n = s_end - pos;
          // The cap is 63 bytes, so the slot's last byte, cleared at the start, stays its NUL.
          if (n > sizeof msg->strings[0] - 1) n = sizeof msg->strings[0] - 1;
          std::memcpy(slot, data + pos, n);
        }
        pos = pad4(s_end + 1);
        break;
      }
      case 'b': {
        if (left(pos, length) < 4) return OscError::blob_truncated;
        uint32_t size = read_be32(data + pos);
        pos += 4;
        // The size is unsigned, so a word like 0xFFFFFFFC counts as huge and is refused here.
        if (size > left(pos, length)) return OscError::blob_too_large;
        // Padding can carry pos past the end of a short datagram; left() then returns 0 and any
        // following argument fails.
        pos += pad4(size);
        break;
      }
      default: return OscError::ok;  // unknown size: keep what was read before it
    }
    // Arguments beyond kOscMaxArgs have still been checked; only their tag and value are dropped.
    if (msg->arg_count < kOscMaxArgs) {
      msg->arg_tag[msg->arg_count] = tag;
      msg->arg_value[msg->arg_count] = value;
      msg->arg_count++;
    }
  }
  return OscError::ok;
}

bool osc_first_number(const OscMessage& msg, double* value, char* tag) {
  if (msg.arg_count < 1 || (msg.arg_tag[0] != 'f' && msg.arg_tag[0] != 'i')) return false;
  *value = msg.arg_value[0];
  if (tag) *tag = msg.arg_tag[0];
  return true;
}

size_t osc_encode_query(const char* address, uint8_t* out, size_t cap) {
  // Queries are held to kOscMaxQuery bytes whatever buffer the caller passes.
  if (cap > kOscMaxQuery) cap = kOscMaxQuery;
  return put_head(address, ",", out, cap);
}

size_t osc_encode_float(const char* address, float value, uint8_t* out, size_t cap) {
  size_t n = put_head(address, ",f", out, cap);
  // put_head never returns more than cap, so cap - n cannot wrap.
  if (n == 0 || cap - n < 4) return 0;
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  write_be32(out + n, bits);
  return n + 4;
}

size_t osc_encode_int(const char* address, int32_t value, uint8_t* out, size_t cap) {
  size_t n = put_head(address, ",i", out, cap);
  if (n == 0 || cap - n < 4) return 0;
  write_be32(out + n, uint32_t(value));
  return n + 4;
}

}  // namespace ks
