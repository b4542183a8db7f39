/*
 * Draws random bytes and formats them as identifiers. The formatters get their input from bytes,
 * which calls fill, so a replaced source reaches them all. A mutex guards that replacement, while
 * the OpenSSL call runs outside it.
 */
#include "core/random.hpp"

#include <openssl/rand.h>

#include <mutex>

namespace tavik::random {

namespace {
std::mutex sourceMu;
std::function<bool(uint8_t*, size_t)> testSource;

bool fill(uint8_t* p, size_t n) {
  {
    std::lock_guard lock(sourceMu);
    // The replacement runs under the lock, so it must not call back into this module's generators
    // or setter.
    if (testSource) return testSource(p, n);
  }
  return RAND_bytes(p, static_cast<int>(n)) == 1;
}
}  // namespace

Result<std::vector<uint8_t>> bytes(size_t n) {
  std::vector<uint8_t> b(n);
  // A request for zero bytes succeeds with an empty vector and does not touch the source.
  if (n > 0 && !fill(b.data(), n)) return fail("random source failed");
  return b;
}

Result<std::string> base32(size_t n) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  TRY_ASSIGN(auto b, bytes(n));
  std::string s(n, 'A');
  // 256 is a multiple of 32, so the mask keeps all letters equally likely; each character carries
  // 5 random bits.
  for (size_t i = 0; i < n; ++i) s[i] = alphabet[b[i] & 31];
  return s;
}

Result<std::string> uuidV4() {
  TRY_ASSIGN(auto b, bytes(16));
  // The high four bits become the version: 0xAB turns into 0x4B. The next line sets the top two
  // bits to the variant 10, so 0xFF turns into 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static const char hexd[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hexd[b[i] >> 4];
    s += hexd[b[i] & 15];
  }
  return s;
}

Result<std::string> hex(size_t n) {
  TRY_ASSIGN(auto b, bytes(n));
  static const char hexd[] = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += hexd[c >> 4];
    s += hexd[c & 15];
  }
  return s;
}

void setSourceForTesting(std::function<bool(uint8_t*, size_t)> source) {
  std::lock_guard lock(sourceMu);
  testSource = std::move(source);
}

}  // namespace tavik::random
