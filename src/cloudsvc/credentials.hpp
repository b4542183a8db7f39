#pragma once
// Passwords, sign-in tokens and TURN credentials.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavik::cloudsvc {

// Argon2id in libsodium's self-describing string form.
Result<std::string> hashPassword(std::string_view password, uint64_t opsLimit, uint64_t memLimitKiB);
bool verifyPassword(const std::string& hash, std::string_view password);
// A throw-away hash, verified against when an account does not exist, so that a
// missing account takes as long to refuse as a wrong password.
const std::string& decoyPasswordHash(uint64_t opsLimit, uint64_t memLimitKiB);

// 256 random bits as 64 hexadecimal digits.
Result<std::string> newToken();
// What the store keeps instead of the token.
std::string tokenHash(std::string_view token);
// Constant-time equality of two strings of the same length.
bool sameSecret(std::string_view a, std::string_view b);

// TURN REST credentials as coturn's use-auth-secret checks them: the user name is the
// expiry time in Unix seconds, ":" and a label; the password is the Base64 of
// HMAC-SHA1(secret, user name).
struct TurnCredential {
  std::string username;
  std::string credential;
};
TurnCredential turnCredential(std::string_view secret, std::string_view label, int64_t expiresAt);

}  // namespace tavik::cloudsvc
