/*
 * Produces hexadecimal digests and converts to and from base64. OpenSSL computes the digests and
 * the encoding, while decoding is done here so that bad length, characters or padding are refused.
 */
#include "core/hash.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace tavik::hash {

std::string toHex(const uint8_t* p, size_t n) {
  static const char hexd[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High half first, so the byte 0x0a becomes "0a".
    s += hexd[p[i] >> 4];
    s += hexd[p[i] & 15];
  }
  return s;
}

std::string sha256Hex(std::string_view data) {
  uint8_t md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return toHex(md, sizeof md);
}

std::string sha1Hex(std::string_view data) {
  uint8_t md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return toHex(md, sizeof md);
}

std::string base64Encode(std::string_view data) {
  // Four characters per started group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. Four bytes need 4 * 2 + 1 = 9, cut to 8 below.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool base64Decode(std::string_view in, std::string* out) {
  static constexpr signed char kInvalid = -1;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return kInvalid;
  };
  if (in.size() % 4 != 0) return false;
  // Built locally, so a failure halfway leaves the caller's string as it was.
  std::string r;
  r.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + static_cast<size_t>(k)];
      if (c == '=') {
        // Padding only at the very end, in the last one or two places.
        if (i + 4 != in.size() || k < 2) return false;
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once padding has begun, only more padding may follow: "AB=C" is refused.
      if (pad) return false;
      v[k] = val(c);
      if (v[k] < 0) return false;
    }
    // Four 6-bit values make 24 bits, and each padding place drops one output byte. "TWE=" gives
    // 19, 22, 4, 0, whose first two bytes are 77 and 97, "Ma".
    uint32_t triple = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                      (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
    r += static_cast<char>((triple >> 16) & 0xFF);
    if (pad < 2) r += static_cast<char>((triple >> 8) & 0xFF);
    if (pad < 1) r += static_cast<char>(triple & 0xFF);
  }
  *out = std::move(r);
  return true;
}

}  // namespace tavik::hash
