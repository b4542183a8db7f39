/*
 * Makes and checks secrets with libsodium, OpenSSL and the project's own hash and random helpers.
 * Functions that call libsodium run initSodium first, so callers need no set-up step. The state
 * kept between calls is the one-time initialisation and the cached decoy hash.
 */
#include "cloudsvc/credentials.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <mutex>

#include "core/hash.hpp"
#include "core/random.hpp"

namespace tavik::cloudsvc {

namespace {
void initSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init gives 1 when the library was already initialised, so just a negative result is
    // fatal.
    if (sodium_init() < 0) std::abort();  // no safe way on without a working RNG
  });
}
}  // namespace

Result<std::string> hashPassword(std::string_view password, uint64_t opsLimit, uint64_t memLimitKiB) {
  initSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), opsLimit, memLimitKiB * 1024,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return fail("password hashing ran out of memory");
  }
  return std::string(out);
}

bool verifyPassword(const std::string& hash, std::string_view password) {
  initSodium();
  // Cost and salt are read from the hash itself, so hashes made under earlier limits still verify.
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

const std::string& decoyPasswordHash(uint64_t opsLimit, uint64_t memLimitKiB) {
  static std::once_flag once;
  static std::string decoy;
  // The limits of the first call decide; later calls get the same string whatever they pass.
  std::call_once(once, [&] {
    auto salt = random::hex(16);
    auto h = hashPassword(salt ? *salt : "decoy", opsLimit, memLimitKiB);
    decoy = h ? *h : "";
  });
  return decoy;
}

Result<std::string> newToken() { return random::hex(32); }

std::string tokenHash(std::string_view token) { return hash::sha256Hex(token); }

bool sameSecret(std::string_view a, std::string_view b) {
  initSodium();
  // sodium_memcmp reads the same number of bytes from both sides, so the lengths must be compared
  // first.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

TurnCredential turnCredential(std::string_view secret, std::string_view label, int64_t expiresAt) {
  TurnCredential c;
  c.username = std::to_string(expiresAt) + ":" + std::string(label);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-1 sets len to 20, and just those bytes of the larger buffer are encoded.
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(c.username.data()), c.username.size(), mac, &len);
  c.credential = hash::base64Encode(std::string_view(reinterpret_cast<const char*>(mac), len));
  return c;
}

}  // namespace tavik::cloudsvc
