// A release file checked by size, SHA-256 and its signature, over a scripted fetch.
#include "tray/services/download.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <array>
#include <cctype>

#include <cstdio>
#include <string>

#include "tray/services/sha256.h"

namespace ks::tray {
namespace {

// Builds a key from a fixed 32-byte seed, s*3+i, so keys 1 and 2 differ; pk holds the raw 32-byte
// public key handed to the check.
struct Key {
  EVP_PKEY* k = nullptr;
  uint8_t pk[32] = {};
  explicit Key(uint8_t s) {
    uint8_t seed[32];
    for (int i = 0; i < 32; ++i) seed[i] = uint8_t(s * 3 + i);
    k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
    size_t n = 32;
    EVP_PKEY_get_raw_public_key(k, pk, &n);
  }
  ~Key() { EVP_PKEY_free(k); }
  // The whole message is signed in one call with no digest named, which yields a 64-byte
  // signature.
  std::array<uint8_t, 64> sign(const std::string& d) const {
    std::array<uint8_t, 64> sig{};
    size_t n = 64;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestSignInit(c, nullptr, nullptr, nullptr, k);
    EVP_DigestSign(c, sig.data(), &n, reinterpret_cast<const uint8_t*>(d.data()), d.size());
    EVP_MD_CTX_free(c);
    return sig;
  }
};

// Each case fails exactly one check; every refusal must leave bytes empty and must ask with the
// release file limit and a deadline worked out from the entry's 5000 bytes.
TEST(DownloadAndVerify, EachCheckRefusesWithItsMessage) {
  Key key(1), other(2);
  const std::string file(5000, 'm');
  ReleaseEntry good;
  good.file = "wing-3.3.0.dll";
  good.url = "https://localhost/wing-3.3.0.dll";
  good.size = int64_t(file.size());
  good.sha256 = sha256_hex(file);
  ASSERT_EQ(good.sha256.size(), 64u);
  good.sig = key.sign(file);

  std::string upper = good.sha256;
  for (char& c : upper) c = char(toupper(c));
  struct Case {
    const char* name;
    std::string served;
    int status;
    bool answered;
    ReleaseEntry entry;
    const char* message;
  };
  // The hash is compared as text, so the right digest written in upper case is refused.
  ReleaseEntry upper_entry = good, other_sig = good;
  upper_entry.sha256 = upper;
  other_sig.sig = other.sign(file);
  // Same size as the entry, so the size check passes and the hash check must refuse it.
  std::string changed = file;
  changed[100] = 'X';
  const Case cases[] = {
      {"HTTP 404", "", 404, false, good, "download failed (HTTP 404)"},
      {"no answer", "", 0, false, good, "download failed (HTTP 0)"},
      {"shorter", file.substr(1), 200, true, good, "wrong size"},
      {"longer", file + "x", 200, true, good, "wrong size"},
      {"other bytes of the same size", changed, 200, true, good, "SHA-256 mismatch"},
      {"hash in upper case", file, 200, true, upper_entry, "SHA-256 mismatch"},
      {"signed by another key", file, 200, true, other_sig, "signature does not verify"},
  };
  for (const Case& c : cases) {
    size_t asked_limit = 0;
    uint32_t asked_deadline = 0;
    HttpGet get = [&](const std::string&, size_t limit, uint32_t deadline_ms, int& status,
                      std::string& bytes) {
      asked_limit = limit;
      asked_deadline = deadline_ms;
      status = c.status;
      bytes = c.served;
      return c.answered;
    };
    std::string bytes, msg;
    EXPECT_FALSE(download_and_verify(get, c.entry, key.pk, bytes, msg)) << c.name;
    EXPECT_EQ(msg, c.message) << c.name;
    EXPECT_TRUE(bytes.empty()) << c.name << ": refused bytes handed on";
    EXPECT_EQ(asked_limit, size_t(kReleaseFileLimit)) << c.name;
    EXPECT_EQ(asked_deadline, request_deadline_ms(file.size())) << c.name;
  }
  // The success path also checks that the entry's own URL is the one fetched.
  HttpGet serve = [&](const std::string& url, size_t, uint32_t, int& status, std::string& bytes) {
    EXPECT_EQ(url, good.url);
    status = 200;
    bytes = file;
    return true;
  };
  std::string bytes, msg;
  ASSERT_TRUE(download_and_verify(serve, good, key.pk, bytes, msg)) << msg;
  EXPECT_EQ(bytes, file);
}

}  // namespace
}  // namespace ks::tray

namespace ks::tray {
namespace {

// Two minutes for an exchange's start, then 30 s for each MiB the answer is expected to hold.
TEST(RequestDeadline, TwoMinutesAndHalfAMinutePerMiB) {
  struct Case {
    uint64_t bytes;
    uint32_t ms;
  };
  const Case cases[] = {
      {0, 120000},
      {1, 120001},                               // any part of a MiB counts, rounded up to the ms
      {0x40000, 127500},                         // the manifest's limit
      {1u << 20, 150000},                        // one MiB
      {0x4000000, 120000 + 64 * 30000},          // the largest release file: 34 minutes
      {uint64_t(1) << 40, 120000 + 64 * 30000},  // never past that one's
  };
  // For example, 0x40000 bytes is a quarter MiB: 120000 + 7500 = 127500 ms. 0x4000000 is 64 MiB:
  // 120000 + 1,920,000 = 2,040,000 ms, which is 34 minutes, and it is also the cap for anything
  // larger.
  for (const Case& c : cases) EXPECT_EQ(request_deadline_ms(c.bytes), c.ms) << c.bytes;
}

}  // namespace
}  // namespace ks::tray
