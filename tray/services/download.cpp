/*
 * Fetches one release file through the given HttpGet, with a deadline that grows with the expected
 * size. The file is accepted only when its length, SHA-256 hex and Ed25519 signature all match the
 * manifest entry, checked in that order.
 */
#include "tray/services/download.h"

#include "crypto/ed25519.h"
#include "tray/services/sha256.h"

namespace ks::tray {

uint32_t request_deadline_ms(uint64_t expected_bytes) {
  constexpr uint64_t kMiB = 1 << 20;
  // Clamped to the file limit, so a large declared size cannot stretch the deadline beyond what
  // the limit needs.
  if (expected_bytes > uint64_t(kReleaseFileLimit)) expected_bytes = uint64_t(kReleaseFileLimit);
  // Rounded up to whole milliseconds: 1.5 MiB gives 45000 ms, for 165000 ms in all.
  return kRequestBaseMs +
         static_cast<uint32_t>((expected_bytes * kRequestMsPerMiB + kMiB - 1) / kMiB);
}

bool download_and_verify(const HttpGet& get, const ReleaseEntry& entry, const uint8_t key[32],
                         std::string& bytes, std::string& message) {
  bytes.clear();
  int status = 0;
  // A size of zero or less gets only the base deadline.
  const uint64_t expected = entry.size > 0 ? uint64_t(entry.size) : 0;
  if (!get ||
      !get(entry.url, size_t(kReleaseFileLimit), request_deadline_ms(expected), status, bytes)) {
    bytes.clear();
    // The status is whatever get left, which is 0 when it never set one.
    message = "download failed (HTTP " + std::to_string(status) + ")";
    return false;
  }
  bool ok = false;
  if (int64_t(bytes.size()) != entry.size)
    message = "wrong size";
  else if (sha256_hex(bytes) != entry.sha256)
    message = "SHA-256 mismatch";
  else if (!ed25519_verify(entry.sig.data(), reinterpret_cast<const uint8_t*>(bytes.data()),
                           bytes.size(), key))
    message = "signature does not verify";
  else
    ok = true;
  if (!ok) bytes.clear();  // refused bytes are never handed on
  return ok;
}

}  // namespace ks::tray
