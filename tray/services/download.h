// One release file fetched and checked: size, SHA-256 and its own signature, in that order.
// Nothing is written here; the caller writes only what this returned true for.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "tray/services/release_manifest.h"

namespace ks::tray {

// url, size limit, deadline, out status, out bytes -> whether a 200 answer within the limit came
// before the deadline (milliseconds from the call) passed.
using HttpGet = std::function<bool(const std::string& url, size_t limit, uint32_t deadline_ms,
                                   int& status, std::string& bytes)>;

// The longest one request may take, whatever the server does: 2 minutes, which holds the
// per-phase time-outs of an honest but slow exchange before its first byte (resolve 10 s,
// connect 10 s, send 20 s, receive 60 s), and 30 s more for each MiB expected (a floor of about
// 34 KiB/s, slower than any link an update comes over in practice). A server that holds an
// answer, or drips it a byte at a time, is cut off there instead of holding the check for good.
inline constexpr uint32_t kRequestBaseMs = 120000;
inline constexpr uint32_t kRequestMsPerMiB = 30000;
uint32_t request_deadline_ms(uint64_t expected_bytes);

bool download_and_verify(const HttpGet& get, const ReleaseEntry& entry, const uint8_t key[32],
                         std::string& bytes, std::string& message);

}  // namespace ks::tray
